/*
 * Reduces whatever a stage threw to one InstallFailure and puts failures into words. The from()
 * function tries the specific causes first and otherwise builds a report with infoString and
 * errorDescription. That report travels as the payload, while message() gives only the fixed
 * sentence.
 */
#include "kit/failure/installfailure.h"

#include "kit/failure/errorclassification.h"
#include "kit/failure/exceptionas.h"
#include "kit/failure/installererror.h"
#include "platform/bundle.h"
#include "platform/platformerror.h"
#include "platform/processinfo.h"

namespace {

// A missing dictionary, a missing key and a value that is not a string all give "unknown", so the
// report keeps its shape.
QString infoString(const std::optional<QVariantMap> &info, const QString &key)
{
    if (info) {
        const QVariant value = info->value(key);
        if (value.typeId() == QMetaType::QString)
            return value.toString();
    }
    return QStringLiteral("unknown");
}

} // namespace

QString InstallFailure::message() const
{
    switch (m_case) {
    case Case::unsupportedMacOS:
        // The one sentence that includes the payload: "13.0" gives "Corvane needs macOS 13.0 or
        // later."
        return QStringLiteral("Corvane needs macOS ") + m_payload + QStringLiteral(" or later.");
    case Case::failed:
        return QStringLiteral("Corvane couldn\u2019t be installed.");
    case Case::downloadFailed:
        return QStringLiteral("Corvane couldn\u2019t be downloaded. Check your internet connection and try again.");
    case Case::stillOpen:
        return QStringLiteral("Corvane is still open. Quit it to finish installing.");
    case Case::noSpace:
        return QStringLiteral("There isn\u2019t enough space on this Mac to install Corvane.");
    case Case::passwordCancelled:
        return QStringLiteral("Corvane needs an administrator\u2019s password to install on this Mac.");
    }
    // Reached only if a Case has no return above, which is undefined behaviour, so a new Case
    // needs its sentence in the switch.
    Q_UNREACHABLE();
}

// Needs a non-null pointer, since rethrowing a null one is undefined.
QString errorDescription(const std::exception_ptr &error)
{
    // The first matching handler wins, so std::exception must come after the three types derived
    // from it or with richer text of their own.
    try {
        std::rethrow_exception(error);
    } catch (const InstallerError &e) {
        return e.description();
    } catch (const PlatformError &e) {
        return e.report();
    } catch (const InstallFailure &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("An unknown error occurred.");
    }
}

InstallFailure InstallFailure::from(const std::exception_ptr &error, const QString &stage,
                                    const std::optional<QVariantMap> &installerInfo,
                                    const QString &systemVersion)
{
    if (const std::optional<InstallFailure> failure = exceptionAs<InstallFailure>(error))
        return *failure;
    // Comes before the URL test, so a transfer error with a full disk in its chain becomes noSpace
    // instead of advice about the connection.
    if (isOutOfSpace(error))
        return noSpace();
    if (isUrlLoadingError(error))
        return downloadFailed();
    // Stage "Copying" with version 1.2, build 34 and system 14.0 gives "Copying failed.", then
    // "Install Corvane 1.2 (34), macOS 14.0", then the error's description.
    const QString report = stage + QStringLiteral(" failed.\nInstall Corvane ")
        + infoString(installerInfo, QStringLiteral("CFBundleShortVersionString")) + QStringLiteral(" (")
        + infoString(installerInfo, QStringLiteral("CFBundleVersion")) + QStringLiteral("), macOS ")
        + systemVersion + QLatin1Char('\n') + errorDescription(error);
    return failed(report);
}

std::optional<QVariantMap> InstallFailure::mainInfo()
{
    return Bundle::mainInfoDictionary();
}

QString InstallFailure::reportedSystemVersion()
{
    return operatingSystemVersionString();
}
