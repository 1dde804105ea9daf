#pragma once

#include "platform/linux/uniquefd.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <vector>

// The encoded program path and arguments, kept alive for the argv pointers: prepared before
// a fork, since the child of a threaded process may only make async-signal-safe calls.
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
// environment and standard output and error. Returns the read end of a pipe that reaches its
// end once the program runs and otherwise carries the errno of the failed start (see
// startError); an invalid descriptor, with errno set, when no child could be made.
UniqueFd spawnDetached(const DetachedStart &start);

// What the pipe of spawnDetached says: 0 once the program runs, else the errno of its failed
// start. Blocks until the pipe is readable.
int startError(int report);
