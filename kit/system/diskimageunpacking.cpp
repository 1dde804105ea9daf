/*
 * Runs unpacking as one sequence of awaited tool runs: attach, room check, copy, detach, then
 * deletion of the image. The paths and argument lists are all built before the first tool starts.
 * Once the image is attached, both the failed and the successful copy go through the same detach
 * arguments.
 */
#include "kit/system/diskimageunpacking.h"

#include <QDir>

QCoro::Task<QString> unpackApp(QString image, QString workDirectory, QString destination)
{
    // Named first: GCC 12 may destroy a temporary handed straight to a coroutine twice.
    UnpackTools tools;
    return unpackApp(std::move(image), std::move(workDirectory), std::move(destination), std::move(tools));
}

QCoro::Task<QString> unpackApp(QString image, QString workDirectory, QString destination, UnpackTools tools)
{
    // Drops a trailing slash, so "/tmp/w/" gives "/tmp/w/mount" and not a doubled slash.
    const QString folder = QDir::cleanPath(workDirectory);
    const QString mountPoint = folder + QLatin1String("/mount");
    const QString bundleCopy = folder + QLatin1String("/Corvane.app");
    const QString bundleInImage = mountPoint + QLatin1String("/Corvane.app");
    const QStringList attach{QStringLiteral("attach"),      QStringLiteral("-nobrowse"),
                             QStringLiteral("-readonly"),   QStringLiteral("-noautoopen"),
                             QStringLiteral("-mountpoint"), mountPoint,
                             image};
    const QStringList copy{bundleInImage, bundleCopy};
    const QStringList detach{QStringLiteral("detach"), mountPoint, QStringLiteral("-quiet")};

    tools.createDirectory(mountPoint);
    co_await tools.run(tools.diskImageTool, attach);

    // C++ forbids co_await inside a catch handler, so the error is carried out of it and the
    // detach awaited afterwards.
    std::exception_ptr copyError;
    try {
        // Known before the first byte is copied, rather than half way through.
        ensureRoomForCopy(bundleInImage, folder, destination, tools.room);
        co_await tools.run(tools.copyTool, copy);
    } catch (...) {
        copyError = std::current_exception();
    }
    if (copyError) {
        try {
            co_await tools.run(tools.diskImageTool, detach);
        } catch (...) {
            // The copy's error is the one to report.
        }
        std::rethrow_exception(copyError);
    }

    // Outside any try: a failing detach reaches the caller, and the image is then kept.
    co_await tools.run(tools.diskImageTool, detach);
    if (tools.mayWriteIn(destination))
        tools.removeItem(image);
    co_return bundleCopy;
}
