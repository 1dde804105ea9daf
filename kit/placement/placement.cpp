#include "kit/placement/placement.h"

#include "kit/config/installerconfig.h"
#include "kit/placement/destinationcheck.h"
#include "kit/failure/errorclassification.h"
#include "kit/failure/installererror.h"
#include "kit/failure/installfailure.h"
#include "platform/administratorhelper.h"
#include "platform/filemanager.h"
#include "platform/platformerror.h"
#include "platform/trash.h"

#include <QDir>
#include <QFileInfo>

namespace {

QString folderOf(const QString &target)
{
    return QFileInfo(QDir::cleanPath(target)).path();
}

QCoro::Task<> placeBundle(QString bundle, QString target, ReleaseImage release, PlacementTools tools);

// The feed's text as the download's check reads it (blanks around it, padding optional),
// handed on in the one form the helper takes.
QString canonicalSignature(const QString &text)
{
    const auto decoded = QByteArray::fromBase64Encoding(text.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? QString::fromLatin1(decoded.decoded.toBase64()) : text;
}

} // namespace

const QString &administratorPrompt()
{
    static const QString prompt =
        QStringLiteral("Install Corvane needs an administrator\u2019s password to put Corvane in Applications.");
    return prompt;
}

ReleaseImage ReleaseImage::downloaded(QString image, std::optional<qint64> length, QString signature, QString version)
{
    qint64 size = length.value_or(0);
    if (!length) {
        try {
            size = FileManager::fileSize(image);
        } catch (const PlatformError &) {
            // Deleted after unpacking: nothing will read the size.
        }
    }
    return ReleaseImage{std::move(image), size, std::move(signature), std::move(version)};
}

QString backupNameFor(const QString &target)
{
    // Backing up a copy under its own name would delete it.
    return QFileInfo(QDir::cleanPath(target)).fileName() == PlacementNames::backup ? QString(PlacementNames::otherBackup)
                                                                                  : QString(PlacementNames::backup);
}

AdministratorRequest administratorRequest(const ReleaseImage &release, const QString &target, bool replacing)
{
    AdministratorRequest request;
    request.image = QDir::cleanPath(QFileInfo(release.image).absoluteFilePath());
    request.length = release.length;
    request.signature = canonicalSignature(release.signature);
    request.identifier = InstallerConfig::bundleIdentifier();
    request.version = release.version;
    request.destination = QDir::cleanPath(QFileInfo(target).absoluteFilePath());
    request.replacing = replacing;
    return request;
}

QCoro::Task<> placeAsAdministrator(ReleaseImage release, QString target, bool replacing)
{
    return placeAsAdministrator(std::move(release), std::move(target), replacing, [](AdministratorRequest request) {
        return AdministratorHelper::run(std::move(request));
    });
}

QCoro::Task<> placeAsAdministrator(ReleaseImage release, QString target, bool replacing, AdministratorRunner run)
{
    std::optional<PlatformError> failure;
    try {
        co_await run(administratorRequest(release, target, replacing));
    } catch (const PlatformError &error) {
        failure = error;
    }
    if (!failure)
        co_return;
    if (failure->domain() == PlatformError::scriptDomain
        && failure->code() == AdministratorHelper::ErrorNumber::userCancelled)
        throw InstallFailure::passwordCancelled();
    throw InstallerError(QLatin1String("Placing Corvane as an administrator failed: ") + failure->report());
}

QCoro::Task<> place(QString bundle, QString target, ReleaseImage release)
{
    // Named first: GCC 12 may destroy a temporary handed straight to a coroutine twice.
    PlacementTools tools;
    return place(std::move(bundle), std::move(target), std::move(release), std::move(tools));
}

QCoro::Task<> place(QString bundle, QString target, ReleaseImage release, PlacementTools tools)
{
    const QString image = release.image;
    std::exception_ptr error;
    try {
        co_await placeBundle(std::move(bundle), std::move(target), std::move(release), std::move(tools));
    } catch (...) {
        error = std::current_exception();
    }
    // Kept for the administrator path only (unpacking deleted it otherwise); once placement
    // is over nothing needs it, whatever the outcome.
    try {
        if (!image.isEmpty())
            FileManager::removeItem(image);
    } catch (const PlatformError &) {
        // Usually already gone; the work directory's removal takes it otherwise.
    }
    if (error)
        std::rethrow_exception(error);
}

namespace {

QCoro::Task<> placeBundle(QString bundle, QString target, ReleaseImage release, PlacementTools tools)
{
    const bool replacing = checkDestination(target);
    const QString destination = QDir::cleanPath(target);
    const QString backupName = backupNameFor(target);
    const QString backup = folderOf(target) + QLatin1Char('/') + backupName;
    bool permissionDenied = false;
    try {
        if (!replacing) {
            FileManager::moveItem(bundle, destination);
            co_return;
        }
        try {
            FileManager::removeItem(backup);
        } catch (const PlatformError &) {
            // Usually nothing was there.
        }
        FileManager::replaceItem(destination, bundle, backupName);
    } catch (const PlatformError &error) {
        if (!isPermissionDenied(error))
            throw;
        permissionDenied = true;
    }
    if (permissionDenied) {
        co_await tools.asAdministrator(std::move(release), target, replacing);
        co_return;
    }
    // The old copy: to the Trash, else deleted, else left beside the new one.
    try {
        tools.trash(backup);
        co_return;
    } catch (const PlatformError &) {
    }
    try {
        FileManager::removeItem(backup);
    } catch (const PlatformError &) {
    }
}

} // namespace
