#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Child processes started directly, without a shell. Each argument reaches the program as
// one argument, unchanged. Launch failures throw PlatformError (a Cocoa file error with the
// POSIX error underneath); what the program does after it started is never an error here.
namespace ChildProcess {

struct Outcome {
    QByteArray standardOutput;
    QByteArray standardError;
    // The exit status, or the number of the signal that ended the program.
    int terminationStatus = 0;
    // Whether a signal ended it (terminationStatus is then the signal's number).
    bool signalled = false;
};

// Runs `program` with `arguments` to its end and collects both output streams. Both pipes
// are drained together, so a program that floods one of them never stalls. Standard input is
// empty (/dev/null); the environment and the current directory are the caller's. Blocks:
// call it off the main thread.
Outcome run(const QString &program, const QStringList &arguments);

// Starts `program` in a session of its own, in `currentDirectory`, and does not wait for it:
// it is never this process's child, so it lives on after this process has exited. Its
// standard streams and environment are the caller's. Returns once the program has been
// executed.
void startDetached(const QString &program, const QStringList &arguments, const QString &currentDirectory);

} // namespace ChildProcess
