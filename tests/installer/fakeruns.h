#pragma once

#include "kit/placement/placement.h"
#include "kit/run/installeroperations.h"
#include "kit/failure/installfailure.h"
#include "platform/administratorhelper.h"

#include "tests/support/succeedingstages.h"

#include <QCoreApplication>
#include <QObject>

#include <qcoro/qcorosignal.h>

#include <optional>

// Install runs that go only as far as a test lets them. Each run counts itself at the feed
// stage and waits there for release() while `holdAtFeed` is set; then it fails with
// `feedFailure` when one is set. Otherwise the download reports `earlierProgress` and
// `downloadProgress`, waits for release() and fails with `downloadFailure`. Nothing touches
// the network or the disk.
// With `promptElevation`, the download and unpacking succeed at once instead, and the
// placement goes to the administrator path with that program standing in for pkexec (a fake
// password prompt); `promptOpen` tells when it runs.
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
    std::optional<QStringList> promptElevation;
    bool promptOpen = false;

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
        InstallerOperations ops = succeedingStages();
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
        ops.downloadRelease = [this](const AppcastRelease &, const QString &,
                                     ProgressCallback progress) -> QCoro::Task<QString> {
            for (double fraction : earlierProgress)
                progress(fraction);
            progress(downloadProgress);
            if (promptElevation)
                co_return QStringLiteral("/work/Corvane.dmg");
            if (!m_ending)
                co_await qCoro(this, &FakeRuns::released);
            throw downloadFailure;
        };
        ops.place = [this](const QString &, const QString &target, const AppcastRelease &release,
                           const QString &image) -> QCoro::Task<> {
            const AdministratorRunner prompt = [this](AdministratorRequest request) -> QCoro::Task<> {
                promptOpen = true;
                std::exception_ptr error;
                try {
                    co_await AdministratorHelper::run(std::move(request), *promptElevation);
                } catch (...) {
                    error = std::current_exception();
                }
                promptOpen = false;
                if (error)
                    std::rethrow_exception(error);
            };
            co_await placeAsAdministrator(ReleaseImage{image, 1, QString(), release.version}, target, false, prompt);
        };
        return ops;
    }

Q_SIGNALS:
    void released();

private:
    bool m_ending = false;
};
