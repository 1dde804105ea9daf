<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="pt_BR">
<context>
    <name>FailureText</name>
    <message>
        <source>Corvane needs macOS %1 or later.</source>
        <extracomment>%1 is a version of macOS, such as 13.0. &quot;Corvane&quot; and &quot;macOS&quot; are names.</extracomment>
        <translation>O Corvane requer o macOS %1 ou posterior.</translation>
    </message>
    <message>
        <source>Corvane couldn’t be installed.</source>
        <extracomment>Shown above the failure report, which stays in English.</extracomment>
        <translation>Não foi possível instalar o Corvane.</translation>
    </message>
    <message>
        <source>Corvane couldn’t be downloaded. Check your internet connection and try again.</source>
        <translation>Não foi possível baixar o Corvane. Verifique sua conexão com a internet e tente novamente.</translation>
    </message>
    <message>
        <source>Corvane is still open. Quit it to finish installing.</source>
        <extracomment>The application being installed is running and did not quit when asked.</extracomment>
        <translation>O Corvane ainda está aberto. Feche-o para concluir a instalação.</translation>
    </message>
    <message>
        <source>There isn’t enough space on this Mac to install Corvane.</source>
        <extracomment>&quot;Mac&quot; is the computer.</extracomment>
        <translation>Não há espaço suficiente neste Mac para instalar o Corvane.</translation>
    </message>
    <message>
        <source>Corvane needs an administrator’s password to install on this Mac.</source>
        <extracomment>The user dismissed the password prompt.</extracomment>
        <translation>O Corvane precisa da senha de um administrador para ser instalado neste Mac.</translation>
    </message>
</context>
<context>
    <name>InstallerApp</name>
    <message>
        <source>Install Corvane</source>
        <extracomment>The window&apos;s title: what the program does, as the desktop lists it.</extracomment>
        <translation>Instalar o Corvane</translation>
    </message>
</context>
<context>
    <name>InstallerView</name>
    <message>
        <source>Details</source>
        <extracomment>Opens the technical failure report.</extracomment>
        <translation>Detalhes</translation>
    </message>
    <message>
        <source>Try Again</source>
        <extracomment>Starts the installation again after a failure.</extracomment>
        <translation>Tentar novamente</translation>
    </message>
    <message>
        <source>Installing Corvane…</source>
        <translation>Instalando o Corvane…</translation>
    </message>
    <message>
        <source>Progress</source>
        <extracomment>What a screen reader calls the download&apos;s progress bar.</extracomment>
        <translation>Progresso</translation>
    </message>
    <message>
        <source>Failure report</source>
        <extracomment>What a screen reader calls the technical report under &quot;Details&quot;.</extracomment>
        <translation>Relatório de falha</translation>
    </message>
</context>
</TS>
