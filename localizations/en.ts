<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>init</name>
    <message>
        <source>Vellumcast</source>
        <translation>Vellumcast</translation>
    </message>
</context>
<context>
    <name>TrayIcon</name>
    <message>
        <source>Vellumcast is stopped.</source>
        <translation>Vellumcast is stopped.</translation>
    </message>
    <message>
        <source>Show Vellumcast</source>
        <translation>Show Vellumcast</translation>
    </message>
    <message>
        <source>Vellumcast</source>
        <translation>Vellumcast</translation>
    </message>
    <message>
        <source>Vellumcast is recording your voice and screen.</source>
        <translation>Vellumcast is recording your voice and screen.</translation>
    </message>
    <message>
        <source>Vellumcast is recording...</source>
        <translation>Vellumcast is recording...</translation>
    </message>
    <message numerus="yes">
        <source>%n slide(s)</source>
        <translation>
            <numerusform>%n slide</numerusform>
            <numerusform>%n slides</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>PresentationDelegate</name>
    <message numerus="yes">
        <source>(%n slide(s))</source>
        <translation>
            <numerusform>(%n slide)</numerusform>
            <numerusform>(%n slides)</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>Recording</name>
    <message numerus="yes">
        <source>[ %n slide(s) ]</source>
        <translation>
            <numerusform>[ %n slide ]</numerusform>
            <numerusform>[ %n slides ]</numerusform>
        </translation>
    </message>
</context>
</TS>
