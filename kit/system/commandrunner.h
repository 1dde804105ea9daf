#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>

// Runs a tool through runCommand(); tests hand operations a recording or failing one.
using CommandRunner = std::function<QCoro::Task<QByteArray>(const QString &tool, const QStringList &arguments)>;

// Runs the tool at the absolute path `tool` with `arguments`, no shell, on a worker thread, and
// suspends until it has ended. Returns what it wrote to standard output, unchanged.
// A tool that cannot be started throws the PlatformError of the launch; a non-zero status
// throws InstallerError "<tool> <arguments...> exited with status <n>: <standard error>".
QCoro::Task<QByteArray> runCommand(QString tool, QStringList arguments);
