#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <vector>

#include <spawn.h>

// The encoded program path and arguments, kept alive for the argv pointers: prepared before
// a child is made, since the child of a threaded process may only make async-signal-safe calls.
class ArgumentVector
{
public:
    ArgumentVector(const QString &program, const QStringList &arguments);

    const char *program() const { return m_storage.first().constData(); }
    char *const *argv() const { return m_pointers.data(); }

private:
    QList<QByteArray> m_storage;
    std::vector<char *> m_pointers;
};

// What posix_spawn gives a program: every signal at its default and none blocked (what this
// process blocked or ignored is not the program's business), and as asked, a session of its
// own, standard input from /dev/null, a folder to start in (null: ours) and redirections.
class SpawnSettings
{
public:
    SpawnSettings(bool ownSession, bool inputFromNull, const char *directory);
    ~SpawnSettings();
    SpawnSettings(const SpawnSettings &) = delete;
    SpawnSettings &operator=(const SpawnSettings &) = delete;

    // `from` becomes the program's `to`.
    void redirect(int from, int to);

    // The first error met while setting up, else 0.
    int error() const { return m_error; }
    const posix_spawnattr_t *attributes() const { return &m_attributes; }
    const posix_spawn_file_actions_t *actions() const { return &m_actions; }

private:
    void keep(int error);

    posix_spawnattr_t m_attributes{};
    posix_spawn_file_actions_t m_actions{};
    int m_error = 0;
};

// How a program is started on its own.
struct DetachedStart {
    QString program;
    QStringList arguments;
    QString currentDirectory;
    // Standard input from /dev/null instead of the caller's.
    bool inputFromNull = false;
};

// Starts `start.program` as the leader of a session of its own and does not wait for it: a middle child
// starts it and exits at once, so init (or the nearest subreaper) adopts it and it never
// becomes a zombie of ours. It starts with no signal blocked or ignored, the caller's
// environment and standard output and error. Returns 0 once the program runs, else the errno
// of the failed start. Neither child copies the caller's memory, so the time it takes does not
// grow with the caller's size.
int spawnDetached(const DetachedStart &start);
