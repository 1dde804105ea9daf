<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>FailureText</name>
    <message>
        <source>Corvane needs macOS %1 or later.</source>
        <extracomment>%1 is a version of macOS, such as 13.0. &quot;Corvane&quot; and &quot;macOS&quot; are names.</extracomment>
        <translation>Corvane 需要 macOS %1 或更高版本。</translation>
    </message>
    <message>
        <source>Corvane couldn’t be installed.</source>
        <extracomment>Shown above the failure report, which stays in English.</extracomment>
        <translation>无法安装 Corvane。</translation>
    </message>
    <message>
        <source>Corvane couldn’t be downloaded. Check your internet connection and try again.</source>
        <translation>无法下载 Corvane。请检查您的互联网连接，然后重试。</translation>
    </message>
    <message>
        <source>Corvane is still open. Quit it to finish installing.</source>
        <extracomment>The application being installed is running and did not quit when asked.</extracomment>
        <translation>Corvane 仍处于打开状态。请退出 Corvane 以完成安装。</translation>
    </message>
    <message>
        <source>There isn’t enough space on this Mac to install Corvane.</source>
        <extracomment>&quot;Mac&quot; is the computer.</extracomment>
        <translation>此 Mac 上没有足够的空间来安装 Corvane。</translation>
    </message>
    <message>
        <source>Corvane needs an administrator’s password to install on this Mac.</source>
        <extracomment>The user dismissed the password prompt.</extracomment>
        <translation>在此 Mac 上安装 Corvane 需要管理员密码。</translation>
    </message>
</context>
<context>
    <name>InstallerApp</name>
    <message>
        <source>Install Corvane</source>
        <extracomment>The window&apos;s title: what the program does, as the desktop lists it.</extracomment>
        <translation>安装 Corvane</translation>
    </message>
</context>
<context>
    <name>InstallerView</name>
    <message>
        <source>Details</source>
        <extracomment>Opens the technical failure report.</extracomment>
        <translation>详细信息</translation>
    </message>
    <message>
        <source>Try Again</source>
        <extracomment>Starts the installation again after a failure.</extracomment>
        <translation>重试</translation>
    </message>
    <message>
        <source>Installing Corvane…</source>
        <translation>正在安装 Corvane…</translation>
    </message>
    <message>
        <source>Progress</source>
        <extracomment>What a screen reader calls the download&apos;s progress bar.</extracomment>
        <translation>进度</translation>
    </message>
    <message>
        <source>Failure report</source>
        <extracomment>What a screen reader calls the technical report under &quot;Details&quot;.</extracomment>
        <translation>错误报告</translation>
    </message>
</context>
</TS>
