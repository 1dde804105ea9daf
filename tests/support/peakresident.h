#pragma once

#include <QByteArray>
#include <QFile>

// The most this process has held resident since the last reset (the kernel's VmHWM), in
// KiB, or -1 when it cannot be read.
inline qint64 peakResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Sets the peak back to what is resident now, so a test measures only its own. False when
// the kernel does not allow it, or under AddressSanitizer, whose quarantine keeps freed
// memory resident (the peak would measure the sanitizer).
inline bool resetPeakResident()
{
#if defined(__SANITIZE_ADDRESS__)
    return false;
#endif
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}
