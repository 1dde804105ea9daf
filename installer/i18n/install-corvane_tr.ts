<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="tr">
<context>
    <name>FailureText</name>
    <message>
        <source>Corvane needs macOS %1 or later.</source>
        <extracomment>%1 is a version of macOS, such as 13.0. &quot;Corvane&quot; and &quot;macOS&quot; are names.</extracomment>
        <translation>Corvane, macOS %1 veya üstünü gerektirir.</translation>
    </message>
    <message>
        <source>Corvane couldn’t be installed.</source>
        <extracomment>Shown above the failure report, which stays in English.</extracomment>
        <translation>Corvane yüklenemedi.</translation>
    </message>
    <message>
        <source>Corvane couldn’t be downloaded. Check your internet connection and try again.</source>
        <translation>Corvane indirilemedi. İnternet bağlantınızı denetleyip yeniden deneyin.</translation>
    </message>
    <message>
        <source>Corvane is still open. Quit it to finish installing.</source>
        <extracomment>The application being installed is running and did not quit when asked.</extracomment>
        <translation>Corvane hâlâ açık. Yüklemeyi bitirmek için Corvane’den çıkın.</translation>
    </message>
    <message>
        <source>There isn’t enough space on this Mac to install Corvane.</source>
        <extracomment>&quot;Mac&quot; is the computer.</extracomment>
        <translation>Bu Mac’te Corvane’i yüklemek için yeterli alan yok.</translation>
    </message>
    <message>
        <source>Corvane needs an administrator’s password to install on this Mac.</source>
        <extracomment>The user dismissed the password prompt.</extracomment>
        <translation>Corvane’i bu Mac’e yüklemek için bir yöneticinin parolası gerekiyor.</translation>
    </message>
</context>
<context>
    <name>InstallerApp</name>
    <message>
        <source>Install Corvane</source>
        <extracomment>The window&apos;s title: what the program does, as the desktop lists it.</extracomment>
        <translation>Corvane’i Yükle</translation>
    </message>
</context>
<context>
    <name>InstallerView</name>
    <message>
        <source>Details</source>
        <extracomment>Opens the technical failure report.</extracomment>
        <translation>Ayrıntılar</translation>
    </message>
    <message>
        <source>Try Again</source>
        <extracomment>Starts the installation again after a failure.</extracomment>
        <translation>Yeniden Dene</translation>
    </message>
    <message>
        <source>Installing Corvane…</source>
        <translation>Corvane yükleniyor…</translation>
    </message>
    <message>
        <source>Progress</source>
        <extracomment>What a screen reader calls the download&apos;s progress bar.</extracomment>
        <translation>İlerleme</translation>
    </message>
    <message>
        <source>Failure report</source>
        <extracomment>What a screen reader calls the technical report under &quot;Details&quot;.</extracomment>
        <translation>Hata raporu</translation>
    </message>
</context>
</TS>
