#pragma once

#include <QString>
#include <QUrl>

// The installer's configuration constants. There are no instances.
class InstallerConfig
{
public:
    InstallerConfig() = delete;

    // https://<appcast host>/downloads/desktop/appcast.xml
    static const QUrl &appcastURL();
    // The default target: /Applications/Corvane.app
    static const QString &applicationPath();
    // Reverse-DNS identifier of the installed application.
    static const QString &bundleIdentifier();

    // The 32-byte Ed25519 public key whose signatures releases must carry.
    static const QByteArray &releasePublicKey();
    // Whether the feed must end with the publisher's signature (a build setting, off by
    // default: a signature it carries is checked either way).
    static bool feedSignatureRequired();

    // The stand-in disk image and copy tools, beside the installer.
    static const QString &diskImageToolPath();
    static const QString &copyToolPath();
};
