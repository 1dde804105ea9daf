// Times building a release's bundle from the installed copy and a delta (applyDelta, every
// file checked against its hash as it is written) against a plain `cp -a` of the installed
// bundle, the two interleaved, and prints the medians and their ratio (goal: at most 1.2).
// Also prints the delta's size against the full image's (mksquashfs of the new bundle; goal:
// at most 1 %).
//
//   deltabench [--runs N] [--mib N]
//
// The bundle is incompressible: 8 MiB files, and 32 KiB ones for an eighth of it. The new
// release changes 64 KiB inside one 8 MiB file, adds a 1 MiB file and renames one file.

#include "kit/delta/applydelta.h"
#include "kit/delta/makedelta.h"
#include "kit/delta/treelisting.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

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

void writeRandom(const QString &path, qint64 size, QRandomGenerator &random)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    QByteArray noise(64 * 1024, Qt::Uninitialized);
    for (qint64 written = 0; written < size;) {
        random.fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
        written += file.write(noise.constData(), std::min<qint64>(noise.size(), size - written));
    }
}

void makeBundle(const QString &bundle, qint64 totalBytes, QRandomGenerator &random)
{
    const qint64 large = 8 << 20;
    const qint64 largeCount = totalBytes * 7 / 8 / large;
    const qint64 smallCount = (totalBytes - largeCount * large) / (32 * 1024);
    for (qint64 i = 0; i < largeCount; ++i)
        writeRandom(bundle + QStringLiteral("/Contents/Frameworks/Library%1.so").arg(i), large, random);
    for (qint64 i = 0; i < smallCount; ++i)
        writeRandom(bundle + QStringLiteral("/Contents/Resources/%1/item%2.dat").arg(i % 32).arg(i), 32 * 1024, random);
    QFile::link(QStringLiteral("Frameworks/Library0.so"), bundle + QStringLiteral("/Contents/current"));
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    int runs = 5;
    qint64 mib = 256;
    const QStringList arguments = application.arguments();
    for (qsizetype i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == u"--runs")
            runs = arguments[i + 1].toInt();
        else if (arguments[i] == u"--mib")
            mib = arguments[i + 1].toLongLong();
    }

    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/deltabench-XXXXXX"));
    const QString old = dir.filePath(QStringLiteral("old/Corvane.app"));
    const QString next = dir.filePath(QStringLiteral("new/Corvane.app"));
    QRandomGenerator random(11);
    makeBundle(old, mib << 20, random);
    QDir().mkpath(dir.filePath(QStringLiteral("new")));
    if (!run(QStringLiteral("cp"), {QStringLiteral("-a"), old, next}))
        return 1;
    {
        QFile changed(next + QStringLiteral("/Contents/Frameworks/Library1.so"));
        if (!changed.open(QIODevice::ReadWrite))
            return 1;
        changed.seek(3 << 20);
        QByteArray patch(64 * 1024, Qt::Uninitialized);
        random.fillRange(reinterpret_cast<quint32 *>(patch.data()), patch.size() / 4);
        changed.write(patch);
    }
    writeRandom(next + QStringLiteral("/Contents/Resources/added.dat"), 1 << 20, random);
    QFile::rename(next + QStringLiteral("/Contents/Frameworks/Library2.so"),
                  next + QStringLiteral("/Contents/Frameworks/Library2-renamed.so"));

    const QString delta = dir.filePath(QStringLiteral("upgrade.delta"));
    const QString image = dir.filePath(QStringLiteral("Corvane.dmg"));
    makeDelta(old, next, delta);
    if (!run(QStringLiteral("mksquashfs"), {dir.filePath(QStringLiteral("new")), image, QStringLiteral("-quiet"),
                                            QStringLiteral("-no-progress"), QStringLiteral("-noappend"),
                                            QStringLiteral("-all-root")}))
        return 1;
    const qint64 deltaSize = QFileInfo(delta).size();
    const qint64 imageSize = QFileInfo(image).size();
    std::printf("bundle: %lld MiB; delta: %lld bytes; image: %lld bytes\n", mib, deltaSize, imageSize);
    std::printf("transferred: %.3f %% of the full image (goal: at most 1 %%)\n", 100.0 * double(deltaSize) / double(imageSize));
    std::fflush(stdout);

    // The installed tree's hash is read before the download in a real run; not part of
    // building the tree.
    QElapsedTimer hashing;
    hashing.start();
    const QByteArray sourceHash = Delta::treeHash(Delta::listTree(old));
    std::printf("reading and hashing the installed tree: %.3f s\n", hashing.nsecsElapsed() / 1e9);
    std::vector<double> ours;
    std::vector<double> copies;
    for (int i = -1; i < runs; ++i) {
        const QString result = dir.filePath(QStringLiteral("result"));
        const QString copy = dir.filePath(QStringLiteral("copy"));
        QDir(result).removeRecursively();
        QDir(copy).removeRecursively();
        QElapsedTimer timer;
        auto timeOurs = [&] {
            timer.start();
            applyDelta(delta, old, result, sourceHash);
            if (i >= 0)
                ours.push_back(timer.nsecsElapsed() / 1e9);
        };
        auto timeCopy = [&] {
            timer.start();
            run(QStringLiteral("cp"), {QStringLiteral("-a"), old, copy});
            if (i >= 0)
                copies.push_back(timer.nsecsElapsed() / 1e9);
        };
        // Alternating which goes first, so neither always meets a cold or a full page cache.
        if (i % 2) {
            timeOurs();
            timeCopy();
        } else {
            timeCopy();
            timeOurs();
        }
    }
    const double a = median(ours);
    const double b = median(copies);
    std::printf("apply: median %.3f s; cp -a: median %.3f s\n", a, b);
    std::printf("ratio: %.2fx (goal: at most 1.2x)\n", a / b);
    return 0;
}
