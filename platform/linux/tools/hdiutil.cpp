// Stand-in disk image tool: squashfs images mounted read-only through squashfuse.
//
//   hdiutil attach [-nobrowse] [-readonly] [-noautoopen] -mountpoint DIR IMAGE
//   hdiutil detach DIR [-quiet]
//   hdiutil info [-plist]
//
// Each mount carries the image's path as its FUSE source name, so "info" can name the image
// of every mount straight from the mount table, with no state of its own to go stale.

#include "platform/linux/posix/childprogram.h"
#include "platform/linux/posix/mounttable.h"
#include "platform/linux/posix/squashfsimage.h"

#include <plist/plist.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr const char *squashfuse = "/usr/bin/squashfuse";
constexpr const char *fusermount = "/usr/bin/fusermount3";

int failure(const std::string &verb, const std::string &message)
{
    std::fprintf(stderr, "hdiutil: %s failed - %s\n", verb.c_str(), message.c_str());
    return 1;
}

int usage()
{
    std::fputs("usage: hdiutil attach [-nobrowse] [-readonly] [-noautoopen] -mountpoint DIR IMAGE\n"
               "       hdiutil detach DIR [-quiet]\n"
               "       hdiutil info [-plist]\n",
               stderr);
    return 2;
}

bool canonical(const std::string &path, std::string &result)
{
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved))
        return false;
    result = resolved;
    return true;
}

// A FUSE option value: commas separate options and backslashes escape, so both (and every
// control or blank byte) travel as \ooo, which the FUSE option parser decodes.
std::string fuseOptionValue(const std::string &text)
{
    std::string out;
    for (const unsigned char c : text) {
        if (c == ',' || c == '\\' || c <= ' ' || c == 0x7f) {
            char octal[5];
            std::snprintf(octal, sizeof octal, "\\%03o", c);
            out += octal;
        } else {
            out.push_back(char(c));
        }
    }
    return out;
}

int attach(const std::vector<std::string> &args)
{
    std::string mountPoint, image;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (arg == "-nobrowse" || arg == "-readonly" || arg == "-noautoopen")
            continue; // always read-only, never shown, never opened
        if (arg == "-mountpoint" && i + 1 < args.size())
            mountPoint = args[++i];
        else if (!arg.empty() && arg[0] != '-' && image.empty())
            image = arg;
        else
            return usage();
    }
    if (image.empty() || mountPoint.empty())
        return usage();

    std::string imagePath, mountPath;
    if (!canonical(image, imagePath))
        return failure("attach", image + ": " + std::strerror(errno));
    if (const std::string problem = squashfsImageProblem(imagePath); !problem.empty())
        return failure("attach", image + ": " + problem);
    if (!canonical(mountPoint, mountPath))
        return failure("attach", "mount point " + mountPoint + ": " + std::strerror(errno));
    struct stat st {};
    if (::stat(mountPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return failure("attach", "mount point " + mountPoint + " is not a folder");
    if (mountAt(currentMounts(), mountPath))
        return failure("attach", "mount point " + mountPoint + " is busy: something is already mounted there");

    // squashfuse returns once the file system is mounted; its daemon keeps serving it.
    const std::string options = "ro,nosuid,nodev,subtype=squashfuse,fsname=" + fuseOptionValue(imagePath);
    const int status = runProgram({squashfuse, "-o", options, imagePath, mountPath});
    if (status < 0)
        return failure("attach", std::string(squashfuse) + ": " + std::strerror(errno));
    if (status != 0)
        return failure("attach", image + " could not be mounted (squashfuse exited with status "
                                     + std::to_string(status) + ")");
    const std::optional<MountEntry> mounted = mountAt(currentMounts(), mountPath);
    if (!mounted || !isSquashfsMount(*mounted))
        return failure("attach", image + " is not mounted at " + mountPoint);
    return 0;
}

int detach(const std::vector<std::string> &args)
{
    std::string mountPoint;
    for (const std::string &arg : args) {
        if (arg == "-quiet")
            continue; // nothing is printed on success anyway
        if (!mountPoint.empty() || arg.empty() || arg[0] == '-')
            return usage();
        mountPoint = arg;
    }
    if (mountPoint.empty())
        return usage();

    std::string mountPath;
    if (!canonical(mountPoint, mountPath))
        return failure("detach", mountPoint + ": " + std::strerror(errno));
    const std::optional<MountEntry> mounted = mountAt(currentMounts(), mountPath);
    if (!mounted || !isSquashfsMount(*mounted))
        return failure("detach", mountPoint + " is not an attached disk image");

    std::string firstError;
    if (runProgram({fusermount, "-u", mountPath}, &firstError) == 0)
        return 0;
    // Busy (a shell still inside it, a program still running from it): detach it from the
    // tree now and let the kernel finish once the last user lets go.
    std::string lazyError;
    const int status = runProgram({fusermount, "-u", "-z", mountPath}, &lazyError);
    if (status == 0)
        return 0;
    std::fputs(firstError.c_str(), stderr);
    std::fputs(lazyError.c_str(), stderr);
    return failure("detach", mountPoint + " could not be unmounted");
}

plist_t imageList()
{
    plist_t images = plist_new_array();
    for (const MountEntry &entry : currentMounts()) {
        if (!isSquashfsMount(entry))
            continue;
        plist_t entity = plist_new_dict();
        plist_dict_set_item(entity, "content-hint", plist_new_string("squashfs"));
        plist_dict_set_item(entity, "mount-point", plist_new_string(entry.mountPoint.c_str()));
        plist_t entities = plist_new_array();
        plist_array_append_item(entities, entity);

        plist_t image = plist_new_dict();
        // Mounts made by hand carry squashfuse's own name instead of an image path.
        if (!entry.source.empty() && entry.source.front() == '/')
            plist_dict_set_item(image, "image-path", plist_new_string(entry.source.c_str()));
        plist_dict_set_item(image, "image-type", plist_new_string("squashfs"));
        plist_dict_set_item(image, "writeable", plist_new_bool(0));
        plist_dict_set_item(image, "system-entities", entities);
        plist_array_append_item(images, image);
    }
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "images", images);
    return root;
}

int info(const std::vector<std::string> &args)
{
    if (args.size() > 1 || (args.size() == 1 && args[0] != "-plist"))
        return usage();
    if (args.empty()) {
        for (const MountEntry &entry : currentMounts()) {
            if (isSquashfsMount(entry))
                std::printf("%s\t%s\n", entry.source.c_str(), entry.mountPoint.c_str());
        }
    } else {
        plist_t root = imageList();
        char *xml = nullptr;
        uint32_t length = 0;
        plist_to_xml(root, &xml, &length);
        std::fwrite(xml, 1, length, stdout);
        std::free(xml);
        plist_free(root);
    }
    return std::fflush(stdout) == 0 ? 0 : failure("info", std::strerror(errno));
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2)
        return usage();
    const std::string verb = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (verb == "attach")
        return attach(args);
    if (verb == "detach")
        return detach(args);
    if (verb == "info")
        return info(args);
    return usage();
}
