// Parses a large appcast and chooses from it, and times that against a streaming pass of
// xmllint over the same file.
//
//   feedbench [--items N] [--runs N] [--keep FILE]
//   feedbench --once FILE
//
// Prints the file size, the median times and the ratio (ours / xmllint). With --once it
// only reads FILE and prints the version chosen, so that the whole process can be measured
// beside xmllint's (see run).

#include "kit/feed/chooserelease.h"
#include "kit/failure/installererror.h"
#include "kit/failure/installfailure.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <vector>

#include <sys/resource.h>
#include <time.h>

namespace {

// A feed shaped like a real one: titles, dates, release notes with markup in CDATA,
// signatures; minimum versions spread so the choice has to look at every item.
QByteArray makeFeed(int items)
{
    QByteArray feed = R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://corvane.example/xml-namespaces/sparkle">
  <channel>
    <title>Corvane</title>
    <link>https://downloads.corvane.example/downloads/desktop/appcast.xml</link>
    <description>Most recent changes with links to updates.</description>
    <language>en</language>
)";
    feed.reserve(items * 600 + 1024);
    for (int i = items; i > 0; --i) {
        const QByteArray version = QByteArray::number(i);
        const QByteArray shortVersion = QByteArray::number(i / 100) + '.' + QByteArray::number(i % 100);
        const QByteArray minimum = QByteArray::number(4 + (i * 7) % 12) + '.' + QByteArray::number(i % 6);
        feed += "    <item>\n      <title>Corvane " + shortVersion + "</title>\n"
                "      <pubDate>Mon, 01 Jan 2024 10:00:00 +0000</pubDate>\n"
                "      <description><![CDATA[<ul><li>Fixes a crash when opening large projects</li></ul>]]></description>\n"
                "      <sparkle:version>" + version + "</sparkle:version>\n"
                "      <sparkle:minimumSystemVersion>" + minimum + "</sparkle:minimumSystemVersion>\n"
                "      <enclosure url=\"https://downloads.corvane.example/downloads/desktop/Corvane-" + shortVersion
            + ".dmg\" length=\"" + QByteArray::number(90000000 + i) + "\" type=\"application/octet-stream\" "
              "sparkle:edSignature=\"pZ0f6vYVMl5eH8HbVpGcc0k9hr3Z2s+z7S1Y6bX2xqk4Qm0lZb7o8yX0kLwq0Q7Hc1Yt9sVx2e9kR3PqJ8D3Bw==\"/>\n"
              "    </item>\n";
    }
    feed += "  </channel>\n</rss>\n";
    return feed;
}

struct Timing {
    double wallMs = 0;
    double cpuMs = 0;
};

double processCpuMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

double childrenCpuMs()
{
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Reads the file and chooses from it, as the installer does with the fetched body.
QString choose(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    // Mapped rather than read: the installer has the body in memory already, so copying the
    // file would be the benchmark's own cost.
    const uchar *bytes = file.map(0, file.size());
    if (!bytes)
        qFatal("cannot map %s", qPrintable(path));
    const QByteArray body = QByteArray::fromRawData(reinterpret_cast<const char *>(bytes), file.size());
    const QUrl feed(QStringLiteral("https://downloads.corvane.example/downloads/desktop/appcast.xml"));
    try {
        return releaseFromAnswer(HttpResponse{body, 200, feed}, feed, QStringLiteral("9.3.0")).version;
    } catch (const InstallFailure &) {
        return QStringLiteral("none");
    } catch (const InstallerError &error) {
        qFatal("%s", qPrintable(error.description()));
    }
}

Timing timeOurs(const QString &path, QString *chosen)
{
    const double cpuStart = processCpuMs();
    QElapsedTimer timer;
    timer.start();
    *chosen = choose(path);
    return {timer.nsecsElapsed() / 1e6, processCpuMs() - cpuStart};
}

Timing timeXmllint(const QString &path)
{
    const double cpuStart = childrenCpuMs();
    QElapsedTimer timer;
    timer.start();
    QProcess xmllint;
    xmllint.start(QStringLiteral("xmllint"), {QStringLiteral("--stream"), QStringLiteral("--noout"), path});
    if (!xmllint.waitForFinished(60'000) || xmllint.exitStatus() != QProcess::NormalExit || xmllint.exitCode() != 0)
        qFatal("xmllint failed: %s", xmllint.readAllStandardError().constData());
    return {timer.nsecsElapsed() / 1e6, childrenCpuMs() - cpuStart};
}

} // namespace

int main(int argc, char *argv[])
{
    // A process that does only what the installer does with the feed, and no more.
    if (argc == 3 && std::strcmp(argv[1], "--once") == 0) {
        std::printf("%s\n", qPrintable(choose(QString::fromLocal8Bit(argv[2]))));
        return 0;
    }
    QCoreApplication app(argc, argv);
    int items = 10'000;
    int runs = 11;
    QString keep;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--items"))
            items = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--runs"))
            runs = std::max(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--keep"))
            keep = args[i + 1];
    }

    QTemporaryDir dir;
    const QString path = keep.isEmpty() ? dir.filePath(QStringLiteral("appcast.xml")) : keep;
    const QByteArray feed = makeFeed(items);
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(feed) != feed.size())
        qFatal("cannot write %s", qPrintable(path));
    out.close();

    // One untimed pass of each warms the page cache and the allocator.
    QString chosen;
    timeOurs(path, &chosen);
    timeXmllint(path);
    std::vector<double> oursWall, oursCpu, theirsWall, theirsCpu;
    for (int run = 0; run < runs; ++run) {
        const Timing ours = timeOurs(path, &chosen);
        const Timing theirs = timeXmllint(path);
        oursWall.push_back(ours.wallMs);
        oursCpu.push_back(ours.cpuMs);
        theirsWall.push_back(theirs.wallMs);
        theirsCpu.push_back(theirs.cpuMs);
    }
    std::printf("feed: %d items, %.2f MB; chosen version %s\n", items, feed.size() / 1e6, qPrintable(chosen));
    std::printf("parse and choose:         %8.2f ms wall, %8.2f ms CPU (medians of %d)\n", median(oursWall),
                median(oursCpu), runs);
    std::printf("xmllint --stream --noout: %8.2f ms wall, %8.2f ms CPU (process start included)\n",
                median(theirsWall), median(theirsCpu));
    std::printf("ratio: %.2fx (CPU time: %.2fx)\n", median(oursWall) / median(theirsWall),
                median(oursCpu) / median(theirsCpu));
    return 0;
}
