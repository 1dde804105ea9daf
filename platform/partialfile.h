#pragma once

#include <QByteArrayView>
#include <QString>

#include <functional>

// A file filled piece by piece in a folder, under a hidden name of its own until it is
// complete: either the whole file gets its final name, or nothing is left behind.
class PartialFile
{
public:
    // Creates an empty private file in `folder`. Throws PlatformError.
    explicit PartialFile(const QString &folder);
    // Removes the file unless it was committed.
    ~PartialFile();
    PartialFile(const PartialFile &) = delete;
    PartialFile &operator=(const PartialFile &) = delete;

    // Appends `data`, then hands it to the observer. Throws PlatformError; a full disk is a
    // Cocoa out-of-space error with POSIX ENOSPC underneath.
    void write(QByteArrayView data);

    // Gets every piece written from now on, in order, on the writing thread, once it is in
    // the file; whatever it throws fails that write.
    void setObserver(std::function<void(QByteArrayView data)> observer) { m_observer = std::move(observer); }

    // Closes the file and moves it to `destination`, never over an existing item (that fails
    // with "file exists"). Throws PlatformError, and the file is then removed as usual.
    void commit(const QString &destination);

    const QString &path() const { return m_path; }

private:
    QString m_path;
    int m_fd = -1;
    bool m_committed = false;
    std::function<void(QByteArrayView data)> m_observer;
};
