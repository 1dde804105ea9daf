/*
 * Reads a bundle's Info.plist and identifier, and works out which bundle the running program
 * belongs to. Missing or mistyped data comes back as an empty optional, not as an exception.
 */
#include "platform/bundle.h"

#include "platform/plist/propertylist.h"

#include "buildsettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace Bundle {

std::optional<QVariantMap> infoDictionary(const QString &bundlePath)
{
    const auto plist = propertyListFromFile(bundlePath + QLatin1String("/Contents/Info.plist"));
    // A property list may have an array or a plain value at its top; callers rely on a dictionary.
    if (!plist || plist->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return plist->toMap();
}

std::optional<QString> identifier(const QVariantMap &info)
{
    const QVariant value = info.value(QStringLiteral("CFBundleIdentifier"));
    // Checked by type because toString() would also turn a number into text.
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

std::optional<QString> identifier(const QString &bundlePath)
{
    const std::optional<QVariantMap> info = infoDictionary(bundlePath);
    return info ? identifier(*info) : std::nullopt;
}

QString mainBundlePath()
{
    const QString executableDir = QDir::cleanPath(QCoreApplication::applicationDirPath());
    // <bundle>.app/Contents/MacOS/<executable>
    QDir dir(executableDir);
    // Each cdUp() moves `dir` one level, so the order of these tests matters:
    // /opt/X.app/Contents/MacOS yields /opt/X.app. Any mismatch falls back to the executable's
    // folder.
    if (dir.dirName() == QLatin1String("MacOS") && dir.cdUp() && dir.dirName() == QLatin1String("Contents")
        && dir.cdUp() && dir.dirName().endsWith(QLatin1String(".app")))
        return dir.absolutePath();
    return executableDir;
}

std::optional<QVariantMap> mainInfoDictionary()
{
    if (auto info = infoDictionary(mainBundlePath()))
        return info;
    // Outside a bundle there is no Info.plist, so the version values set at build time take its
    // place.
    return QVariantMap{
        {QStringLiteral("CFBundleShortVersionString"), QStringLiteral(CORVANE_INSTALLER_VERSION)},
        {QStringLiteral("CFBundleVersion"), QStringLiteral(CORVANE_INSTALLER_BUILD)},
    };
}

} // namespace Bundle
