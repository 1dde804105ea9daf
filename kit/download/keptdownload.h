#pragma once

#include "kit/feed/appcastrelease.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

class PartialFile;

// The start of a release's disk image whose download broke, kept so that the next run of
// this process ("Try Again") asks only for the rest. It lives in a folder of its own beside
// the work directories (same volume, so it moves in and out with a rename), outside the work
// directory the run removes, and held like one; it stands only while something is kept. This
// object removes it when it goes, and after a crash the next run's clean-up of leftovers
// does. Nothing outlives the process.
class KeptDownload
{
public:
    // Makes a held, private folder in a location of work directories.
    using MakeFolder = std::function<QString(const QString &location)>;
    using RemoveItem = std::function<void(const QString &path)>;

    KeptDownload();
    KeptDownload(MakeFolder makeFolder, RemoveItem removeItem);
    ~KeptDownload();
    KeptDownload(const KeptDownload &) = delete;
    KeptDownload &operator=(const KeptDownload &) = delete;

    // Keeps what `file` holds of `release`'s image, in place of anything kept before, when
    // it holds some bytes and the server's validator of them (without one nothing could
    // be asked to continue). Best effort: a file that cannot be kept is simply not.
    void keep(PartialFile &file, const AppcastRelease &release, const QString &workDirectory);

    // A file for `release`'s image in `workDirectory`: the kept one, continued from its end,
    // when it is of the same release (address, length and signature) and can be renamed in;
    // else a new, empty one. What was kept is given up either way. Throws PlatformError when
    // no file can be made.
    std::shared_ptr<PartialFile> take(const AppcastRelease &release, const QString &workDirectory);

    // Whether a file is kept.
    bool holds() const { return !m_file.isEmpty(); }

private:
    void removeFolder();

    MakeFolder m_makeFolder;
    RemoveItem m_removeItem;
    QString m_folder;
    QString m_file;
    AppcastRelease m_release;
    QByteArray m_validator;
};
