#pragma once

#include "kit/run/installeroperations.h"
#include "kit/run/installfailure.h"

#include <QCoreApplication>
#include <QObject>

#include <qcoro/qcorosignal.h>

#include <optional>

// Install runs that go only as far as a test lets them. Each run counts itself at the feed
// stage and waits there for release() while `holdAtFeed` is set; then it fails with
// `feedFailure` when one is set. Otherwise the download reports `earlierProgress` and
// `downloadProgress`, waits for release() and fails with `downloadFailure`. Nothing touches the network or the disk.
class FakeRuns : public QObject
{
    Q_OBJECT

public:
    int runs = 0;
    bool holdAtFeed = false;
    std::optional<InstallFailure> feedFailure;
    QList<double> earlierProgress;
    double downloadProgress = 0.4;
    InstallFailure downloadFailure = InstallFailure::downloadFailed();

    void release() { Q_EMIT released(); }

    // Lets the held runs end, before their installer goes: a run left waiting is never
    // resumed, and what it holds is never freed.
    void releaseNow()
    {
        m_ending = true;
        release();
        QCoreApplication::sendPostedEvents(this);
    }

    InstallerOperations operations()
    {
        InstallerOperations ops;
        ops.fetchAppcast = [](const QUrl &) -> QCoro::Task<HttpResponse> { co_return HttpResponse{}; };
        ops.chooseRelease = [this](const QUrl &, FetchAppcast) -> QCoro::Task<AppcastRelease> {
            ++runs;
            if (holdAtFeed && !m_ending)
                co_await qCoro(this, &FakeRuns::released);
            if (feedFailure)
                throw *feedFailure;
            co_return AppcastRelease{QStringLiteral("2.0"), std::nullopt,
                                     QUrl(QStringLiteral("https://downloads.corvane.example/Corvane.dmg")),
                                     std::nullopt, std::nullopt};
        };
        ops.listInstalledCopies = [] { return QList<InstallLocation::Copy>{}; };
        ops.newestCopy = [](const QList<InstallLocation::Copy> &) { return std::optional<InstallLocation::Copy>{}; };
        ops.removeLeftovers = [](const QString &) -> QCoro::Task<> { co_return; };
        ops.checkDestination = [](const QString &) {};
        ops.makeWorkDirectory = [](const QString &folder) { return folder + QStringLiteral("/work"); };
        ops.downloadRelease = [this](const AppcastRelease &, const QString &,
                                     ProgressCallback progress) -> QCoro::Task<QString> {
            for (double fraction : earlierProgress)
                progress(fraction);
            progress(downloadProgress);
            if (!m_ending)
                co_await qCoro(this, &FakeRuns::released);
            throw downloadFailure;
        };
        ops.removeItem = [](const QString &) {};
        return ops;
    }

Q_SIGNALS:
    void released();

private:
    bool m_ending = false;
};
