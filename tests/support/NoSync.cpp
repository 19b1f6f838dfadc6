// Loaded into the program with LD_PRELOAD by the power-cut test to show what
// the test catches: the program's syncs return at once with success and sync
// nothing, so it runs as one that never syncs. VC_NOSYNC_KEEP chooses a kind
// to keep: "folders" lets the syncs of folders through (only file data is
// left to the page cache), "files" lets the syncs of files through (only
// names are). Not used anywhere else.

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdlib>
#include <cstring>

namespace {

// Whether the sync of this descriptor goes through to the system.
bool kept(int fd)
{
    const char* keep = std::getenv("VC_NOSYNC_KEEP");
    if (!keep || !*keep)
        return false;
    struct stat info;
    if (fstat(fd, &info) != 0)
        return true; // let the system report the bad descriptor
    const bool folder = S_ISDIR(info.st_mode);
    return std::strcmp(keep, folder ? "folders" : "files") == 0;
}

template<typename Function>
Function next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

int fsync(int fd)
{
    static const auto real = next<int (*)(int)>("fsync");
    return kept(fd) && real ? real(fd) : 0;
}

int fdatasync(int fd)
{
    static const auto real = next<int (*)(int)>("fdatasync");
    return kept(fd) && real ? real(fd) : 0;
}

int syncfs(int) { return 0; }
void sync() {}
int sync_file_range(int, off64_t, off64_t, unsigned int) { return 0; }

} // extern "C"
