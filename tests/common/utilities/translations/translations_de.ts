<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>Preferences</name>
    <message>
        <source>English (English)</source>
        <translation>Deutsch (German)</translation>
    </message>
</context>
<context>
    <name>TestWindow</name>
    <message>
        <source>Window title</source>
        <translation>Fenstertitel</translation>
    </message>
    <message>
        <source>Tooltip</source>
        <translation>Kurzinfo</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Öffnen</translation>
    </message>
    <message>
        <source>Open</source>
        <comment>file</comment>
        <translation>Datei öffnen</translation>
    </message>
    <message>
        <source>First</source>
        <translation>Erste</translation>
    </message>
    <message>
        <source>Second</source>
        <translation>Zweite</translation>
    </message>
    <message>
        <source>Start %1 when Windows starts up</source>
        <translation>%1 beim Start von Windows starten</translation>
    </message>
</context>
</TS>
