// Runs one shell script with the rights it was started with: root, when pkexec started it
// through the installer's polkit action, whose message is the password prompt.
//
//   run-administrator-script SCRIPT
//
// It first writes a line to standard output, so the caller can tell the script's exit status
// from pkexec's own.

#include "platform/linux/administratorscript_linux.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fputs("usage: run-administrator-script SCRIPT\n", stderr);
        return 2;
    }
    const size_t length = sizeof AdministratorScript::startedLine - 1;
    if (::write(STDOUT_FILENO, AdministratorScript::startedLine, length) != ssize_t(length))
        return 127;
    // The script names every tool by its full path; this only keeps what they start sane.
    ::setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
    if (::chdir("/") != 0)
        return 127;
    ::execl("/bin/sh", "sh", "-c", argv[1], static_cast<char *>(nullptr));
    std::fprintf(stderr, "run-administrator-script: cannot run /bin/sh: %s\n", std::strerror(errno));
    return 127;
}
