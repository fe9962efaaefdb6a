<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>QTTW</name>
    <message>
        <source>APP_STRINGS_UNABLE_TO_START</source>
        <translation>Unable to start TalvoDesktop, most likely because it&apos;s already running.</translation>
    </message>
</context>
</TS>
