// Loaded into the program with LD_PRELOAD by the power-cut test to show what
// the test catches: every way of syncing a file or a folder returns at once
// with success and syncs nothing, so the program runs as one that never
// syncs. Not used anywhere else.

#include <sys/types.h>

extern "C" {

int fsync(int) { return 0; }
int fdatasync(int) { return 0; }
int syncfs(int) { return 0; }
void sync() {}
int sync_file_range(int, off64_t, off64_t, unsigned int) { return 0; }

} // extern "C"
