// Stand-in copy tool:
//
//   ditto SOURCE TARGET
//
// Copies a file, a symbolic link or a whole folder to TARGET (see copyTree), creating
// TARGET's missing parent folders. Its one use is copying an application out of a disk
// image on its way to an application folder, so the copy never carries set-id bits, write
// for group and others, or attributes that grant rights, whatever the image holds.

#include "platform/linux/posix/treecopy.h"

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char *argv[])
{
    if (argc != 3 || argv[1][0] == '\0' || argv[2][0] == '\0') {
        std::fputs("usage: ditto SOURCE TARGET\n", stderr);
        return 2;
    }
    try {
        copyTree(argv[1], argv[2],
                 CopyOptions{.rights = CopyRights::applicationSafe, .keepOwners = false, .keepAttributes = true,
                             .mergeIntoExisting = true, .makeParents = true});
    } catch (const CopyFailure &failure) {
        std::fprintf(stderr, "ditto: %s: %s\n", failure.path.c_str(), std::strerror(failure.error));
        return 1;
    }
    return 0;
}
