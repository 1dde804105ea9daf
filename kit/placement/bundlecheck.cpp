/*
 * Decides whether an unpacked bundle may be put in place, walking from the bundle folder through
 * Contents and Info.plist to the executable and stopping at the first problem. The order matters:
 * an item is examined only after its parent has proved to be a real folder, and the property list
 * is parsed only once its size is known to be within bounds. The answer is a phrase that fits
 * after "because", which checkUnpackedBundle turns into an exception. A BundleUsers value, such as
 * usersOfCopyIn gives, selects the permission bits that count along the way.
 */
#include "kit/placement/bundlecheck.h"

#include "kit/config/installerconfig.h"
#include "kit/config/versionordering.h"
#include "kit/failure/installererror.h"
#include "platform/bundle.h"
#include "platform/filemanager.h"
#include "platform/processinfo.h"
#include "platform/plist/propertylist.h"

#include <QFile>
#include <QFileInfo>
#include <QVariantMap>

namespace {

enum class ItemKind { folder, file };

// A real folder, or a regular file: neither missing, nor a link, nor anything else.
std::optional<QString> itemProblem(const QString &path, const QString &name, ItemKind kind)
{
    const QFileInfo info(path);
    // The link test must come first, because the later questions follow links: a link to a folder
    // would pass isDir(), and a dangling one would be reported as missing.
    if (info.isSymbolicLink())
        return QStringLiteral("%1 is a symbolic link").arg(name);
    if (!info.exists())
        return QStringLiteral("%1 is missing").arg(name);
    if (kind == ItemKind::folder && !info.isDir())
        return QStringLiteral("%1 is not a folder").arg(name);
    if (kind == ItemKind::file && !info.isFile())
        return QStringLiteral("%1 is not a regular file").arg(name);
    return std::nullopt;
}

// Whoever puts a bundle in place owns what it copies: for root's copy, the others'
// permission bits are all that every other user gets.
bool openTo(BundleUsers users, const QString &path, QFileDevice::Permission forOthers)
{
    // Qt's flag for the owner's bit lies 12 bits above the others'.
    const QFileDevice::Permission permission =
        users == BundleUsers::everyone ? forOthers : QFileDevice::Permission(int(forOthers) << 12);
    // For the owner, ExeOther (0x0001) shifted by 12 bits becomes ExeOwner (0x1000), and ReadOther
    // (0x0004) becomes ReadOwner (0x4000).
    return QFileInfo(path).permissions().testFlag(permission);
}

QString whom(BundleUsers users)
{
    return users == BundleUsers::everyone ? QStringLiteral("every user") : QStringLiteral("its owner");
}

bool isPlainName(const QString &name)
{
    // The name is appended to Contents/MacOS, so it must stay a single path component: "Corvane"
    // passes, while "../Corvane" and "Tools/Corvane" are refused. An empty name would leave the
    // path at the folder itself.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// Reads at most one byte past the bound, so a huge file is never read whole.
std::optional<QByteArray> readBounded(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The extra byte tells a file of exactly the maximum size, which is accepted, from a larger
    // one, which the caller refuses.
    return file.read(maximumPropertyListFileSize + 1);
}

} // namespace

std::optional<QString> bundleProblem(const QString &bundle, const QString &identifier, const QString &version,
                                     BundleUsers users)
{
    if (auto problem = itemProblem(bundle, QStringLiteral("the bundle"), ItemKind::folder))
        return problem;
    // On a folder the execute bit grants passage to the items inside. Read permission is not asked
    // for, since the check reaches each item by a known name without listing the folder.
    if (!openTo(users, bundle, QFile::ExeOther))
        return QStringLiteral("the bundle cannot be opened by %1").arg(whom(users));
    const QString contents = bundle + QStringLiteral("/Contents");
    if (auto problem = itemProblem(contents, QStringLiteral("Contents"), ItemKind::folder))
        return problem;
    if (!openTo(users, contents, QFile::ExeOther))
        return QStringLiteral("Contents cannot be opened by %1").arg(whom(users));

    const QString infoPath = contents + QStringLiteral("/Info.plist");
    if (auto problem = itemProblem(infoPath, QStringLiteral("Info.plist"), ItemKind::file))
        return problem;
    if (!openTo(users, infoPath, QFile::ReadOther))
        return QStringLiteral("Info.plist cannot be read by %1").arg(whom(users));
    const auto bytes = readBounded(infoPath);
    if (!bytes)
        return QStringLiteral("Info.plist cannot be read");
    if (bytes->size() > maximumPropertyListFileSize)
        return QStringLiteral("Info.plist is larger than %1 bytes").arg(maximumPropertyListFileSize);
    const auto plist = propertyListFromData(*bytes);
    // A property list may also have an array or a plain value at its root; only a dictionary can
    // hold the keys looked up below.
    if (!plist || plist->typeId() != QMetaType::QVariantMap)
        return QStringLiteral("Info.plist is not a property list of bundle information");
    const QVariantMap info = plist->toMap();

    const std::optional<QString> bundleIdentifier = Bundle::identifier(info);
    if (!bundleIdentifier)
        return QStringLiteral("Info.plist has no CFBundleIdentifier");
    // The comparison is exact, so an identifier that differs only in case is refused.
    if (*bundleIdentifier != identifier)
        return QStringLiteral("Info.plist names the bundle identifier %1").arg(*bundleIdentifier);

    // A missing key gives an invalid QVariant, so the type test below covers both absence and a
    // value that is not a string, such as a number.
    const QVariant build = info.value(QStringLiteral("CFBundleVersion"));
    if (build.typeId() != QMetaType::QString)
        return QStringLiteral("Info.plist has no CFBundleVersion");
    // A newer build than announced is still an upgrade; an older one is not.
    if (isVersionAscending(build.toString(), version))
        return QStringLiteral("the bundle is version %1, not %2").arg(build.toString(), version);

    const QVariant executable = info.value(QStringLiteral("CFBundleExecutable"));
    if (executable.typeId() != QMetaType::QString)
        return QStringLiteral("Info.plist has no CFBundleExecutable");
    const QString name = executable.toString();
    // This must precede the building of the program's path, as the checks that follow inspect only
    // the final item and the MacOS folder.
    if (!isPlainName(name))
        return QStringLiteral("the executable %1 lies outside Contents/MacOS").arg(name);
    const QString programs = contents + QStringLiteral("/MacOS");
    if (auto problem = itemProblem(programs, QStringLiteral("Contents/MacOS"), ItemKind::folder))
        return problem;
    if (!openTo(users, programs, QFile::ExeOther))
        return QStringLiteral("Contents/MacOS cannot be opened by %1").arg(whom(users));
    const QString program = programs + QLatin1Char('/') + name;
    if (auto problem = itemProblem(program, QStringLiteral("the executable %1").arg(name), ItemKind::file))
        return problem;
    // Any one execute bit satisfies this test; the next asks for the bit that the intended users
    // need. A program of mode 0744 passes here, then fails for everyone but passes for its owner.
    if (!(QFileInfo(program).permissions() & (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther)))
        return QStringLiteral("the executable %1 is not executable").arg(name);
    if (!openTo(users, program, QFile::ExeOther))
        return QStringLiteral("the executable %1 cannot be run by %2").arg(name, whom(users));
    return std::nullopt;
}

void checkUnpackedBundle(const QString &bundle, const QString &version, BundleUsers users)
{
    if (const auto problem = bundleProblem(bundle, InstallerConfig::bundleIdentifier(), version, users))
        throw InstallerError(QStringLiteral("The downloaded Corvane cannot be installed because %1.").arg(*problem));
}

BundleUsers usersOfCopyIn(const QString &folder)
{
    // Root's copies are for everyone whatever the folder, so the folder's writability matters only
    // when the process is not root's.
    return isRunningAsRoot() || !FileManager::mayWriteIn(folder) ? BundleUsers::everyone : BundleUsers::owner;
}
