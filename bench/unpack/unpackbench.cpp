// Times unpackApp on a squashfs image of a 256 MiB bundle against the same work by hand
// (squashfuse, cp -a, fusermount3 -u), the two interleaved, and prints the medians and their
// ratio (ours / by hand; goal: at most 1.2).
//
//   unpackbench [--runs N] [--mib N]
//
// Each run starts from a fresh copy of the image in a fresh folder, so both read the image
// and write the copy under the same conditions. unpackApp also deletes the image.

#include "kit/system/diskimageunpacking.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A bundle shaped like an application: a few large files and many small ones, about half
// compressible, so squashfs has real blocks to decompress.
void makeBundle(const QString &bundle, qint64 totalBytes)
{
    QRandomGenerator random(7);
    const qint64 largeBytes = totalBytes * 3 / 4;
    const int largeCount = 12;
    const qint64 smallSize = 32 * 1024;
    const qint64 smallCount = (totalBytes - largeBytes) / smallSize;
    const QByteArray text = QByteArray("Corvane resource text, repeated so it compresses. ").repeated(1400);
    auto fill = [&](const QString &path, qint64 size) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        QByteArray noise(64 * 1024, Qt::Uninitialized);
        for (qint64 written = 0; written < size;) {
            random.fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
            const QByteArray chunk = (written / noise.size()) % 2 ? noise : text.left(noise.size());
            written += file.write(chunk.constData(), std::min<qint64>(chunk.size(), size - written));
        }
    };
    for (int i = 0; i < largeCount; ++i)
        fill(bundle + QStringLiteral("/Contents/Frameworks/Library%1.so").arg(i), largeBytes / largeCount);
    for (qint64 i = 0; i < smallCount; ++i)
        fill(bundle + QStringLiteral("/Contents/Resources/%1/item%2.dat").arg(i % 40).arg(i), smallSize);
    QFile::link(QStringLiteral("Frameworks/Library0.so"), bundle + QStringLiteral("/Contents/current"));
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A fresh folder with a fresh copy of the image (written with cp so it lands in the page
// cache the same way for both).
QString freshCopy(const QString &scratch, const QString &image, int round)
{
    const QString folder = scratch + QStringLiteral("/run%1").arg(round);
    QDir().mkpath(folder);
    run(QStringLiteral("/bin/cp"), {image, folder + QStringLiteral("/Corvane.dmg")});
    run(QStringLiteral("/bin/sync"), {});
    return folder;
}

QCoro::Task<> benchmark(int runs, qint64 mebibytes, int *status)
{
    QTemporaryDir scratch(QStringLiteral("/var/tmp/unpackbench-XXXXXX"));
    const QString content = scratch.filePath(QStringLiteral("content"));
    makeBundle(content + QStringLiteral("/Corvane.app"), mebibytes * 1024 * 1024);
    const QString image = scratch.filePath(QStringLiteral("Corvane.sqsh"));
    if (!run(QStringLiteral("/usr/bin/mksquashfs"), {content, image, QStringLiteral("-noappend"),
                                                     QStringLiteral("-quiet"), QStringLiteral("-no-progress")})) {
        *status = 1;
        QCoreApplication::exit(1);
        co_return;
    }
    std::printf("bundle %lld MiB, image %.0f MiB, %d runs each\n", mebibytes,
                QFileInfo(image).size() / 1048576.0, runs);

    std::vector<double> ours, byHand;
    for (int round = 0; round <= runs; ++round) {
        // Round 0 warms up both and is not counted.
        QString folder = freshCopy(scratch.path(), image, 2 * round);
        const QString copy = folder + QStringLiteral("/Corvane.dmg");
        QElapsedTimer timer;
        timer.start();
        co_await unpackApp(copy, folder, folder);
        const double oursSeconds = timer.nsecsElapsed() / 1e9;
        QDir(folder).removeRecursively();

        folder = freshCopy(scratch.path(), image, 2 * round + 1);
        const QString mount = folder + QStringLiteral("/mount");
        QDir().mkpath(mount);
        timer.restart();
        const bool ok = run(QStringLiteral("/usr/bin/squashfuse"), {folder + QStringLiteral("/Corvane.dmg"), mount})
            && run(QStringLiteral("/bin/cp"), {QStringLiteral("-a"), mount + QStringLiteral("/Corvane.app"),
                                               folder + QStringLiteral("/Corvane.app")})
            && run(QStringLiteral("/usr/bin/fusermount3"), {QStringLiteral("-u"), mount});
        const double handSeconds = timer.nsecsElapsed() / 1e9;
        QDir(folder).removeRecursively();
        if (!ok) {
            *status = 1;
            QCoreApplication::exit(1);
            co_return;
        }
        if (round > 0) {
            ours.push_back(oursSeconds);
            byHand.push_back(handSeconds);
        }
    }
    const double o = median(ours), h = median(byHand);
    std::printf("unpackApp %.3f s, by hand %.3f s, ratio %.2f (medians)\n", o, h, o / h);
    *status = 0;
    QCoreApplication::exit(0);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    int runs = 5;
    qint64 mebibytes = 256;
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--runs"))
            runs = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--mib"))
            mebibytes = args[i + 1].toLongLong();
    }
    int status = 1;
    QTimer::singleShot(0, &app, [&] { benchmark(runs, mebibytes, &status); });
    app.exec();
    return status;
}
