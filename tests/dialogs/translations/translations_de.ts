<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>Preferences</name>
    <message>
        <source>English (English)</source>
        <translation>Deutsch (German)</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>General</source>
        <translation>Allgemein</translation>
    </message>
    <message>
        <source>Start %1 when you log in</source>
        <comment>start Dravik when the user logs in label</comment>
        <translation>%1 beim Anmelden starten</translation>
    </message>
</context>
<context>
    <name>TestWindow</name>
    <message>
        <source>Downloads</source>
        <translation>Downloads (de)</translation>
    </message>
</context>
</TS>
