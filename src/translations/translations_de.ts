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
</TS>
