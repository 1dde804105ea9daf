#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

struct CurlTransfer;

// What URL loading asks of the network libraries (libcurl with OpenSSL, libproxy). They live
// in a module of their own beside the program, loaded on a worker the first time they are
// needed: mapping them (some forty libraries) before main would hold up the first window and
// the single-instance check for nothing on a run that finds the copy current.
struct HttpBackend {
    // Runs the transfer to its end on the calling thread.
    void (*perform)(CurlTransfer &transfer);
    // The desktop's proxy settings for an address, as systemProxiesFor gives them.
    QStringList (*systemProxiesFor)(const QUrl &url);
    // Loads what the proxy lookup needs. Blocks.
    void (*prepareSystemProxies)();
};

// Changes whenever HttpBackend or CurlTransfer does: a module built from other sources than
// the program is refused rather than called.
inline constexpr int httpBackendVersion = 1;

// The one symbol the module exports: `const HttpBackend *corvaneHttpBackend(int version)`,
// nothing for another version.
inline constexpr char httpBackendEntry[] = "corvaneHttpBackend";
using HttpBackendEntry = const HttpBackend *(*)(int version);

// The outcome of loading a module: the table, or why there is none.
struct LoadedHttpBackend {
    const HttpBackend *backend = nullptr;
    QString problem;
};

// Loads the module at `path` and asks it for its table. Blocks; never unloads it.
LoadedHttpBackend loadHttpBackend(const QString &path);

// The module the program ships, found from the program's folder as the package installs it
// (the build tree has the same layout). Loaded once, on the first call, from whichever
// thread makes it; later calls return at once.
const LoadedHttpBackend &installedHttpBackend();

// The installed module, loaded on a worker when it is not yet. Throws PlatformError when it
// cannot be loaded.
QCoro::Task<const HttpBackend *> awaitHttpBackend();
