// Preloaded into a Qt Widgets program, notes when its first frame reached the screen: the
// wall-clock time (seconds, nanoseconds) the first window backing store flush returned, appended
// to the file FIRST_FRAME_FILE names. The flush itself is Qt's, looked up past this library.

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {
using Flush = void (*)(void *store, const void *region, void *window, const void *offset);
constexpr const char flushName[] = "_ZN13QBackingStore5flushERK7QRegionP7QWindowRK6QPoint";
bool noted = false;
} // namespace

// QBackingStore::flush(const QRegion &, QWindow *, const QPoint &), which Qt Widgets calls
// to put a painted window on screen.
extern "C" void _ZN13QBackingStore5flushERK7QRegionP7QWindowRK6QPoint(void *store, const void *region, void *window,
                                                                      const void *offset)
{
    static const auto real = reinterpret_cast<Flush>(dlvsym(RTLD_NEXT, flushName, "Qt_6"));
    real(store, region, window, offset);
    if (noted)
        return;
    noted = true;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (const char *path = std::getenv("FIRST_FRAME_FILE")) {
        if (FILE *file = std::fopen(path, "a")) {
            std::fprintf(file, "%lld.%09ld\n", static_cast<long long>(now.tv_sec), now.tv_nsec);
            std::fclose(file);
        }
    }
}
