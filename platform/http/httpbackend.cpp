#include "platform/http/httpbackend.h"

#include "platform/http/proxymodules.h"
#include "platform/platformerror.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include "buildsettings.h"

#include <atomic>

namespace {

// Set once the installed module has been loaded (or has failed to), so that awaiting it
// again needs no worker.
std::atomic<bool> &installedModuleSettled()
{
    static std::atomic<bool> settled{false};
    return settled;
}

} // namespace

LoadedHttpBackend loadHttpBackend(const QString &path)
{
    // Kept loaded for the rest of the run: transfers may still be running when the program
    // ends, and it never ends other than by exiting.
    QLibrary library(path);
    library.setLoadHints(QLibrary::PreventUnloadHint);
    if (!library.load())
        return {nullptr, QStringLiteral("Could not load the network module: %1.").arg(library.errorString())};
    const auto entry = reinterpret_cast<HttpBackendEntry>(library.resolve(httpBackendEntry));
    if (!entry) {
        return {nullptr, QStringLiteral("Could not load the network module %1: it has no %2.")
                             .arg(path, QLatin1String(httpBackendEntry))};
    }
    if (const HttpBackend *backend = entry(httpBackendVersion))
        return {backend, {}};
    return {nullptr, QStringLiteral("Could not load the network module %1: it was built for another version of "
                                    "the program.").arg(path)};
}

const LoadedHttpBackend &installedHttpBackend()
{
    static const LoadedHttpBackend installed = loadHttpBackend(
        QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1Char('/')
                        + QLatin1String(CORVANE_HTTP_MODULE_FROM_BINARY)));
    installedModuleSettled().store(true, std::memory_order_release);
    return installed;
}

QCoro::Task<const HttpBackend *> awaitHttpBackend()
{
    const LoadedHttpBackend *loaded = nullptr;
    if (installedModuleSettled().load(std::memory_order_acquire))
        loaded = &installedHttpBackend();
    else
        loaded = co_await QtConcurrent::run(QThreadPool::globalInstance(), [] { return &installedHttpBackend(); });
    if (!loaded->backend)
        throw PlatformError(QString(PlatformError::cocoaDomain), FileErrorCode::readUnknown, loaded->problem);
    co_return loaded->backend;
}

QStringList systemProxiesFor(const QUrl &url)
{
    const HttpBackend *backend = installedHttpBackend().backend;
    QStringList proxies = backend ? backend->systemProxiesFor(url) : QStringList();
    restoreProxyModules();
    return proxies;
}

void prepareSystemProxies()
{
    if (const HttpBackend *backend = installedHttpBackend().backend)
        backend->prepareSystemProxies();
    restoreProxyModules();
}
