#!/usr/bin/python3
"""A file system that forgets what was not synced, for power-cut tests.

    powercut_fs.py BACKING MOUNTPOINT [--max-seconds N]

Mounts BACKING at MOUNTPOINT (FUSE, through Debian's python3-fusepy) and
passes every operation through to it, while keeping apart the state a disk
would still hold after losing power: what fsync()/fdatasync() and a folder's
fsync() made durable. Creating the file ".power-cut" at the top of the mount
cuts the power: from then on every operation fails with EIO, as on a machine
that has gone dark, and BACKING is rewritten to hold exactly the synced
state. Unmounting (fusermount3 -u) and mounting BACKING again is the next
boot.

The model is the strict one of POSIX (and of LazyFS): nothing is durable
unless synced, and a name is separate from the data it names.
- A file's content (data and size) is durable as it was at its last
  fsync() or fdatasync(); a file never synced comes back empty.
- A folder's entries (which name leads to which file or folder, and symbolic
  links' targets) are durable as they were at the folder's last fsync(). So a
  file created, renamed or removed is lost, kept or back again after a cut
  depending on whether its folder was synced since, not on the file's sync.
- Everything under BACKING when the mount starts counts as synced.
- Not modelled: permissions, owners, times and extended attributes come back
  as BACKING's defaults; a hard link comes back as a copy.

The current state lives in BACKING itself (reads and writes go straight to
it). The synced state is kept in memory: each file's content at its last
sync and each folder's entries at its last sync, keyed by a node number of
our own (the backing inode number can be reused by a new file after the old
one's removal, so every create starts a new node). That suits tests, whose
recordings are a few megabytes.

Nothing here may hang a test: every operation holds one lock briefly, the
mount ends itself when the process that started it dies (its parent), and
after --max-seconds (default 900).
"""

import argparse
import errno
import os
import shutil
import stat
import subprocess
import sys
import threading
import time

try:
    from fusepy import FUSE, FuseOSError, Operations  # Debian's name
except ImportError:  # pragma: no cover - pip's name
    from fuse import FUSE, FuseOSError, Operations

CUT_NAME = '.power-cut'


class PowerCutFS(Operations):
    def __init__(self, backing):
        self.root = os.path.realpath(backing)
        self.mutex = threading.RLock()
        self.dead = False
        self.next_node = 0
        self.node_of_ino = {}     # backing inode number -> node
        self.synced_data = {}     # file node -> bytes at its last sync
        self.synced_entries = {}  # folder node -> {name: (kind, node, link target)}
        self.root_node = self.adopt(self.root)

    # --- nodes and the synced state ---------------------------------------

    def real(self, path):
        return os.path.join(self.root, path.lstrip('/'))

    def node(self, info):
        node = self.node_of_ino.get(info.st_ino)
        if node is None:
            node = self.fresh(info)
        return node

    def fresh(self, info):
        self.next_node += 1
        self.node_of_ino[info.st_ino] = self.next_node
        return self.next_node

    def entry(self, path):
        info = os.lstat(path)
        if stat.S_ISDIR(info.st_mode):
            return ('dir', self.node(info), None)
        if stat.S_ISLNK(info.st_mode):
            return ('link', self.node(info), os.readlink(path))
        return ('file', self.node(info), None)

    def adopt(self, folder):
        """Takes what BACKING holds at the start as synced."""
        node = self.fresh(os.lstat(folder))
        entries = {}
        for name in os.listdir(folder):
            path = os.path.join(folder, name)
            kind, child, target = self.entry(path)
            if kind == 'dir':
                child = self.adopt(path)
            elif kind == 'file':
                with open(path, 'rb') as f:
                    self.synced_data[child] = f.read()
            entries[name] = (kind, child, target)
        self.synced_entries[node] = entries
        return node

    def snapshot_entries(self, folder):
        return {name: self.entry(os.path.join(folder, name)) for name in os.listdir(folder)}

    def cut(self):
        """Drops everything not synced: BACKING becomes the synced state."""
        self.dead = True
        for name in os.listdir(self.root):
            path = os.path.join(self.root, name)
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.unlink(path)
        self.rebuild(self.root_node, self.root, set())
        print('power cut', flush=True)

    def rebuild(self, folder_node, folder, above):
        # A folder can be named in two synced folders (moved, both synced at
        # different times); `above` keeps a stale pair from making a loop.
        above = above | {folder_node}
        for name, (kind, node, target) in self.synced_entries.get(folder_node, {}).items():
            path = os.path.join(folder, name)
            if kind == 'dir':
                if node in above:
                    continue
                os.mkdir(path)
                self.rebuild(node, path, above)
            elif kind == 'link':
                os.symlink(target, path)
            else:
                with open(path, 'wb') as f:
                    f.write(self.synced_data.get(node, b''))

    def init(self, path):
        # The test waits for this line before it uses the mount.
        print('mounted', flush=True)

    def alive(self):
        if self.dead:
            raise FuseOSError(errno.EIO)

    # --- syncs -------------------------------------------------------------

    def fsync(self, path, datasync, fh):
        with self.mutex:
            self.alive()
            info = os.fstat(fh)
            size = info.st_size
            data = bytearray()
            while len(data) < size:
                piece = os.pread(fh, min(1 << 20, size - len(data)), len(data))
                if not piece:
                    break
                data += piece
            self.synced_data[self.node(info)] = bytes(data)
            return 0

    def fsyncdir(self, path, datasync, fh):
        with self.mutex:
            self.alive()
            real = self.real(path)
            self.synced_entries[self.node(os.lstat(real))] = self.snapshot_entries(real)
            return 0

    def flush(self, path, fh):
        # close(): not a sync.
        return 0

    # --- passthrough -------------------------------------------------------

    def getattr(self, path, fh=None):
        with self.mutex:
            self.alive()
            info = os.lstat(self.real(path))
            return {key: getattr(info, key) for key in (
                'st_atime', 'st_ctime', 'st_mtime', 'st_gid', 'st_uid', 'st_mode', 'st_nlink', 'st_size',
                'st_blocks')}

    def readdir(self, path, fh):
        with self.mutex:
            self.alive()
            return ['.', '..'] + os.listdir(self.real(path))

    def readlink(self, path):
        with self.mutex:
            self.alive()
            return os.readlink(self.real(path))

    def access(self, path, amode):
        with self.mutex:
            self.alive()
            if not os.access(self.real(path), amode):
                raise FuseOSError(errno.EACCES)
            return 0

    def statfs(self, path):
        with self.mutex:
            self.alive()
            info = os.statvfs(self.real(path))
            return {key: getattr(info, key) for key in (
                'f_bavail', 'f_bfree', 'f_blocks', 'f_bsize', 'f_favail', 'f_ffree', 'f_files', 'f_flag',
                'f_frsize', 'f_namemax')}

    def mkdir(self, path, mode):
        with self.mutex:
            self.alive()
            os.mkdir(self.real(path), mode)
            self.fresh(os.lstat(self.real(path)))
            return 0

    def rmdir(self, path):
        with self.mutex:
            self.alive()
            os.rmdir(self.real(path))
            return 0

    def mknod(self, path, mode, dev):
        with self.mutex:
            self.alive()
            os.mknod(self.real(path), mode, dev)
            self.fresh(os.lstat(self.real(path)))
            return 0

    def symlink(self, target, source):
        with self.mutex:
            self.alive()
            os.symlink(source, self.real(target))
            self.fresh(os.lstat(self.real(target)))
            return 0

    def link(self, target, source):
        with self.mutex:
            self.alive()
            os.link(self.real(source), self.real(target))
            return 0

    def unlink(self, path):
        with self.mutex:
            self.alive()
            os.unlink(self.real(path))
            return 0

    def rename(self, old, new):
        with self.mutex:
            self.alive()
            os.rename(self.real(old), self.real(new))
            return 0

    def chmod(self, path, mode):
        with self.mutex:
            self.alive()
            os.chmod(self.real(path), mode)
            return 0

    def chown(self, path, uid, gid):
        with self.mutex:
            self.alive()
            os.lchown(self.real(path), uid, gid)
            return 0

    def utimens(self, path, times=None):
        with self.mutex:
            self.alive()
            os.utime(self.real(path), times, follow_symlinks=False)
            return 0

    def truncate(self, path, length, fh=None):
        with self.mutex:
            self.alive()
            if fh is not None:
                os.ftruncate(fh, length)
            else:
                os.truncate(self.real(path), length)
            return 0

    def open(self, path, flags):
        with self.mutex:
            self.alive()
            # Read-write even when opened for writing only: a sync reads the
            # content back through this descriptor (the name may have gone).
            if flags & os.O_ACCMODE == os.O_WRONLY:
                flags = (flags & ~os.O_ACCMODE) | os.O_RDWR
            return os.open(self.real(path), flags)

    def create(self, path, mode, fi=None):
        with self.mutex:
            self.alive()
            if path == '/' + CUT_NAME:
                self.cut()
                raise FuseOSError(errno.EIO)
            # Read-write whatever the caller asked, as in open().
            fd = os.open(self.real(path), os.O_RDWR | os.O_CREAT, mode)
            self.fresh(os.fstat(fd))
            return fd

    def read(self, path, size, offset, fh):
        with self.mutex:
            self.alive()
            return os.pread(fh, size, offset)

    def write(self, path, data, offset, fh):
        with self.mutex:
            self.alive()
            return os.pwrite(fh, data, offset)

    def release(self, path, fh):
        # Also after the cut: the dying program's descriptors close.
        with self.mutex:
            os.close(fh)
            return 0


def unmount(mountpoint):
    subprocess.run(['fusermount3', '-u', '-z', mountpoint], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=30)


def watch(mountpoint, parent, deadline):
    """Ends the mount when the test that started it is gone or too slow."""
    while os.getppid() == parent and time.monotonic() < deadline:
        time.sleep(0.5)
    print('ending the mount: ' + ('time is up' if os.getppid() == parent else 'the parent is gone'), flush=True)
    unmount(mountpoint)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('backing')
    parser.add_argument('mountpoint')
    parser.add_argument('--max-seconds', type=float, default=900)
    args = parser.parse_args()
    threading.Thread(target=watch, args=(args.mountpoint, os.getppid(), time.monotonic() + args.max_seconds),
                     daemon=True).start()
    FUSE(PowerCutFS(args.backing), args.mountpoint, foreground=True, nothreads=False, fsname='powercut')
    return 0


if __name__ == '__main__':
    sys.exit(main())
