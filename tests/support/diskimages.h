#pragma once

#include <QString>
#include <QStringList>

// Squashfs images made at test time, and mounts that never outlive a test.

// Makes a squashfs image (with extended attributes) of the content of `folder` at `image`,
// with mksquashfs's further `options` (such as "-all-root").
// Returns false, with the reason added as a test failure, when mksquashfs fails.
bool makeSquashfsImage(const QString &folder, const QString &image, const QStringList &options = {});

// Whether something is mounted at exactly `path`.
bool isMountPoint(const QString &path);

// Unmounts whatever is still mounted at the path when it goes out of scope, lazily so a
// failed test's leftovers cannot keep it busy.
class MountGuard
{
public:
    explicit MountGuard(QString path)
        : m_path(std::move(path))
    {
    }
    MountGuard(const MountGuard &) = delete;
    MountGuard &operator=(const MountGuard &) = delete;
    ~MountGuard();

    const QString &path() const { return m_path; }

private:
    QString m_path;
};
