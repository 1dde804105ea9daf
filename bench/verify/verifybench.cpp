// Times the release signature check (FileSignature::verify, which streams the file) against
// `sha512sum` of the same file, the two interleaved, and prints the medians, their ratio
// (ours / sha512sum; goal: at most 1.3) and this process's peak memory.
//
//   verifybench FILE SIGNATURE [--runs N]
//
// SIGNATURE is the base64 signature sign-release printed, made with the key pair of this
// build (the public half is compiled in).

#include "kit/config/installerconfig.h"
#include "platform/filesignature.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <sys/resource.h>

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

bool sha512sum(const QString &file)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(QStringLiteral("/usr/bin/sha512sum"), {file});
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: verifybench FILE SIGNATURE [--runs N]\n");
        return 2;
    }
    const QString file = args[1];
    const QByteArray signature = QByteArray::fromBase64(args[2].toLatin1());
    const int runs = args.size() > 4 && args[3] == QLatin1String("--runs") ? args[4].toInt() : 5;

    std::vector<double> ours, baseline;
    QElapsedTimer timer;
    for (int round = 0; round <= runs; ++round) {
        // Round 0 brings the file into the page cache for both and is not counted; the order
        // alternates so neither always goes first.
        double oursSeconds = 0, baselineSeconds = 0;
        for (int side = 0; side < 2; ++side) {
            timer.start();
            if ((side + round) % 2 == 0) {
                if (!FileSignature::verify(file, signature, InstallerConfig::releasePublicKey())) {
                    std::fprintf(stderr, "verifybench: the signature does not verify\n");
                    return 1;
                }
                oursSeconds = timer.nsecsElapsed() / 1e9;
            } else {
                if (!sha512sum(file)) {
                    std::fprintf(stderr, "verifybench: sha512sum failed\n");
                    return 1;
                }
                baselineSeconds = timer.nsecsElapsed() / 1e9;
            }
        }
        if (round > 0) {
            ours.push_back(oursSeconds);
            baseline.push_back(baselineSeconds);
        }
    }
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    const double o = median(ours), b = median(baseline);
    std::printf("file %.0f MiB, %d runs each\n", QFileInfo(file).size() / 1048576.0, runs);
    std::printf("verify %.3f s, sha512sum %.3f s, ratio %.2f (medians); peak memory %.1f MiB\n", o, b, o / b,
                usage.ru_maxrss / 1024.0);
    return 0;
}
