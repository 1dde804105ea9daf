// How quickly the end of a running copy is noticed: over 100 real copies of the sample
// program, the time from a copy's exit to the end of its wait, and from a copy's exit to the
// quit request to the next copy in the list.

#include "kit/apps/quitrunningcopies.h"
#include "kit/apps/waituntilterminated.h"
#include "tests/support/samplecorvane/samplebundle.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using namespace std::chrono_literals;
using SampleCorvane::Copy;

constexpr int copyCount = 100;

void runToEnd(QCoro::Task<> task)
{
    QEventLoop loop;
    bool done = false;
    auto body = [&]() -> QCoro::Task<> {
        co_await task;
        done = true;
        loop.quit();
    };
    auto running = body();
    if (!done)
        loop.exec();
}

qint64 steadyNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void print(const char *what, std::vector<qint64> delays)
{
    std::sort(delays.begin(), delays.end());
    const double median = delays.size() % 2 ? delays[delays.size() / 2]
                                            : (delays[delays.size() / 2 - 1] + delays[delays.size() / 2]) / 2.0;
    std::printf("%s (%zu copies): median %.3f ms, max %.3f ms\n", what, delays.size(), median / 1e6,
                double(delays.back()) / 1e6);
}

// One copy at a time: ask it, wait for it, note when the wait ended.
std::vector<qint64> waitEnds(const QString &program)
{
    std::vector<qint64> delays;
    for (int i = 0; i < copyCount; ++i) {
        Copy copy(program, {.quitDelay = 5ms});
        const auto application = runningApplicationForProcess(copy.pid());
        application->terminate();
        qint64 ended = 0;
        runToEnd([&]() -> QCoro::Task<> {
            co_await waitUntilTerminated(application);
            ended = steadyNow();
        }());
        delays.push_back(ended - *copy.timeOf(QLatin1StringView("exit")));
    }
    return delays;
}

// All copies in one list: the gap between a copy's exit and the next copy's quit request.
std::vector<qint64> handOvers(const QString &program)
{
    std::vector<std::unique_ptr<Copy>> copies;
    RunningApplications applications;
    for (int i = 0; i < copyCount; ++i) {
        copies.push_back(std::make_unique<Copy>(program, SampleCorvane::Behaviour{.quitDelay = 5ms}));
        applications << runningApplicationForProcess(copies.back()->pid());
    }
    runToEnd(quitRunningCopies(applications));
    std::vector<qint64> delays;
    for (int i = 0; i + 1 < copyCount; ++i)
        delays.push_back(*copies[i + 1]->timeOf(QLatin1StringView("term")) - *copies[i]->timeOf(QLatin1StringView("exit")));
    return delays;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString program =
        SampleCorvane::makeBundle(dir.filePath(QStringLiteral("Corvane.app")), QStringLiteral("com.corvane.bench"));
    print("exit to end of wait", waitEnds(program));
    print("exit to next quit request", handOvers(program));
    return 0;
}
