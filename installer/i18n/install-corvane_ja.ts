<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja">
<context>
    <name>FailureText</name>
    <message>
        <source>Corvane needs macOS %1 or later.</source>
        <extracomment>%1 is a version of macOS, such as 13.0. &quot;Corvane&quot; and &quot;macOS&quot; are names.</extracomment>
        <translation>Corvane には macOS %1 以降が必要です。</translation>
    </message>
    <message>
        <source>Corvane couldn’t be installed.</source>
        <extracomment>Shown above the failure report, which stays in English.</extracomment>
        <translation>Corvane をインストールできませんでした。</translation>
    </message>
    <message>
        <source>Corvane couldn’t be downloaded. Check your internet connection and try again.</source>
        <translation>Corvane をダウンロードできませんでした。インターネット接続を確認して、もう一度お試しください。</translation>
    </message>
    <message>
        <source>Corvane is still open. Quit it to finish installing.</source>
        <extracomment>The application being installed is running and did not quit when asked.</extracomment>
        <translation>Corvane はまだ開いています。インストールを完了するには Corvane を終了してください。</translation>
    </message>
    <message>
        <source>There isn’t enough space on this Mac to install Corvane.</source>
        <extracomment>&quot;Mac&quot; is the computer.</extracomment>
        <translation>この Mac には Corvane をインストールするための十分な空き容量がありません。</translation>
    </message>
    <message>
        <source>Corvane needs an administrator’s password to install on this Mac.</source>
        <extracomment>The user dismissed the password prompt.</extracomment>
        <translation>この Mac に Corvane をインストールするには管理者のパスワードが必要です。</translation>
    </message>
</context>
<context>
    <name>InstallerApp</name>
    <message>
        <source>Install Corvane</source>
        <extracomment>The window&apos;s title: what the program does, as the desktop lists it.</extracomment>
        <translation>Corvane をインストール</translation>
    </message>
</context>
<context>
    <name>InstallerView</name>
    <message>
        <source>Details</source>
        <extracomment>Opens the technical failure report.</extracomment>
        <translation>詳細</translation>
    </message>
    <message>
        <source>Try Again</source>
        <extracomment>Starts the installation again after a failure.</extracomment>
        <translation>再試行</translation>
    </message>
    <message>
        <source>Installing Corvane…</source>
        <translation>Corvane をインストールしています…</translation>
    </message>
    <message>
        <source>Progress</source>
        <extracomment>What a screen reader calls the download&apos;s progress bar.</extracomment>
        <translation>進行状況</translation>
    </message>
    <message>
        <source>Failure report</source>
        <extracomment>What a screen reader calls the technical report under &quot;Details&quot;.</extracomment>
        <translation>エラーレポート</translation>
    </message>
</context>
</TS>
