#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <memory>

// A file filled piece by piece in a folder, under a hidden name of its own until it is
// complete: either the whole file gets its final name, or nothing is left behind.
//
// A file may also start from the bytes of an earlier, broken transfer (the constructor that
// takes a kept file), together with the server's validator of the content they came from, so
// that only the rest needs to be fetched.
class PartialFile
{
public:
    // Creates an empty private file in `folder`. Throws PlatformError.
    explicit PartialFile(const QString &folder);
    // Moves the file at `kept` into `folder` under a new private name, and continues it
    // from its end; `validator` names the content those bytes are the start of. Only a
    // rename, never a copy: a file on another volume throws PlatformError (and stays where
    // it was).
    PartialFile(const QString &folder, const QString &kept, QByteArray validator);
    // Removes the file unless it was committed or kept.
    ~PartialFile();
    PartialFile(const PartialFile &) = delete;
    PartialFile &operator=(const PartialFile &) = delete;

    // Appends `data`, then hands it to the observer. Throws PlatformError; a full disk is a
    // Cocoa out-of-space error with POSIX ENOSPC underneath.
    void write(QByteArrayView data);

    // Gets every piece written from now on, in order, on the writing thread, once it is in
    // the file; whatever it throws fails that write.
    void setObserver(std::function<void(QByteArrayView data)> observer) { m_observer = std::move(observer); }

    // The bytes in the file.
    qint64 size() const { return m_size; }

    // The validator (an entity tag or a modification date) of the content the file holds
    // the start of; empty when nothing may be asked to continue it.
    const QByteArray &validator() const { return m_validator; }
    void setValidator(QByteArray validator) { m_validator = std::move(validator); }

    // Hands the bytes already in the file to the observer, in order, as if they had just
    // been written: an adopted file's start is then seen before what follows. Throws
    // PlatformError.
    void replay();

    // Empties the file and forgets its validator: the content starts over.
    void restart();

    // Closes the file and moves it to `destination`, never over an existing item (that fails
    // with "file exists"). Throws PlatformError, and the file is then removed as usual.
    void commit(const QString &destination);

    // Closes the file and renames it to `destination`, for a later transfer to continue.
    // Never a copy and never over an existing item: throws PlatformError otherwise, and the
    // file is then removed as usual.
    void keep(const QString &destination);

    const QString &path() const { return m_path; }

private:
    struct Descriptor;

    void close();

    QString m_path;
    std::unique_ptr<Descriptor> m_file;
    qint64 m_size = 0;
    bool m_committed = false;
    QByteArray m_validator;
    std::function<void(QByteArrayView data)> m_observer;
};
