<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="nl">
<context>
    <name>FailureText</name>
    <message>
        <source>Corvane needs macOS %1 or later.</source>
        <extracomment>%1 is a version of macOS, such as 13.0. &quot;Corvane&quot; and &quot;macOS&quot; are names.</extracomment>
        <translation>Corvane vereist macOS %1 of nieuwer.</translation>
    </message>
    <message>
        <source>Corvane couldn’t be installed.</source>
        <extracomment>Shown above the failure report, which stays in English.</extracomment>
        <translation>Corvane kon niet worden geïnstalleerd.</translation>
    </message>
    <message>
        <source>Corvane couldn’t be downloaded. Check your internet connection and try again.</source>
        <translation>Corvane kon niet worden gedownload. Controleer uw internetverbinding en probeer het opnieuw.</translation>
    </message>
    <message>
        <source>Corvane is still open. Quit it to finish installing.</source>
        <extracomment>The application being installed is running and did not quit when asked.</extracomment>
        <translation>Corvane is nog geopend. Sluit het af om de installatie te voltooien.</translation>
    </message>
    <message>
        <source>There isn’t enough space on this Mac to install Corvane.</source>
        <extracomment>&quot;Mac&quot; is the computer.</extracomment>
        <translation>Er is niet genoeg ruimte op deze Mac om Corvane te installeren.</translation>
    </message>
    <message>
        <source>Corvane needs an administrator’s password to install on this Mac.</source>
        <extracomment>The user dismissed the password prompt.</extracomment>
        <translation>Corvane heeft het wachtwoord van een beheerder nodig om op deze Mac te installeren.</translation>
    </message>
</context>
<context>
    <name>InstallerApp</name>
    <message>
        <source>Install Corvane</source>
        <extracomment>The window&apos;s title: what the program does, as the desktop lists it.</extracomment>
        <translation>Corvane installeren</translation>
    </message>
</context>
<context>
    <name>InstallerView</name>
    <message>
        <source>Details</source>
        <extracomment>Opens the technical failure report.</extracomment>
        <translation>Details</translation>
    </message>
    <message>
        <source>Try Again</source>
        <extracomment>Starts the installation again after a failure.</extracomment>
        <translation>Opnieuw proberen</translation>
    </message>
    <message>
        <source>Installing Corvane…</source>
        <translation>Corvane wordt geïnstalleerd…</translation>
    </message>
    <message>
        <source>Progress</source>
        <extracomment>What a screen reader calls the download&apos;s progress bar.</extracomment>
        <translation>Voortgang</translation>
    </message>
    <message>
        <source>Failure report</source>
        <extracomment>What a screen reader calls the technical report under &quot;Details&quot;.</extracomment>
        <translation>Foutrapport</translation>
    </message>
</context>
</TS>
