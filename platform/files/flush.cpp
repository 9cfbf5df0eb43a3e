/*
 * Thin wrappers over fstatfs, fstat, syncfs, fsync and fdatasync on an open descriptor, each
 * turning a zero result into true and leaving the call's errno on failure.
 */
#include "platform/files/flush.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

bool ferrix::IsFuseFileSystem(int fd)
{
    struct statfs st{};
    return ::fstatfs(fd, &st) == 0 && st.f_type == FUSE_SUPER_MAGIC;
}

bool ferrix::FileIdentity(int fd, dev_t& device, ino_t& inode)
{
    struct stat st{};
    if (::fstat(fd, &st) != 0)
        return false;
    device = st.st_dev;
    inode = st.st_ino;
    return true;
}

bool ferrix::FlushFileSystem(int fd)
{
    return ::syncfs(fd) == 0;
}

bool ferrix::FlushFile(int fd)
{
    return ::fsync(fd) == 0;
}

bool ferrix::FlushFileData(int fd)
{
    return ::fdatasync(fd) == 0;
}
