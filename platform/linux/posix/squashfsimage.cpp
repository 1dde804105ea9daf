/*
 * Checks from the superblock whether a file looks like a complete squashfs 4 image, without
 * mounting it. The answer is a text for the user, or an empty string when no problem was found.
 */
#include "platform/linux/posix/squashfsimage.h"

#include "platform/linux/uniquefd.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Little-endian fields of the squashfs 4.0 superblock.
constexpr std::size_t superblockSize = 96;
// The bytes 68 73 71 73 on disk, read with the lowest first.
constexpr std::uint32_t squashfsMagic = 0x73717368; // "hsqs"
constexpr std::size_t majorVersionOffset = 28;
constexpr std::size_t bytesUsedOffset = 40;

// Starts at the highest byte, so 04 00 gives 4 whatever the machine's byte order.
std::uint64_t littleEndian(const unsigned char *bytes, int count)
{
    std::uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

} // namespace

std::string squashfsImageProblem(const std::string &path)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.isValid())
        return std::strerror(errno);
    struct stat st {};
    unsigned char superblock[superblockSize];
    ssize_t got = -1;
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode))
        got = ::pread(fd.get(), superblock, sizeof superblock, 0);
    // Saved before closing the file, which may change errno.
    const int readError = errno;
    fd.reset();

    if (!S_ISREG(st.st_mode))
        return "not a disk image file";
    if (got < 0)
        return std::strerror(readError);
    // The length is tested first, so bytes that were not read are never examined.
    if (std::size_t(got) < superblockSize || littleEndian(superblock, 4) != squashfsMagic)
        return "not a recognized disk image (squashfs)";
    if (littleEndian(superblock + majorVersionOffset, 2) != 4)
        return "unsupported squashfs version";
    // A file longer than the image passes: with 5000 bytes used, 8192 is accepted and 4096 is
    // truncated.
    if (littleEndian(superblock + bytesUsedOffset, 8) > std::uint64_t(st.st_size))
        return "the disk image is truncated";
    return {};
}
