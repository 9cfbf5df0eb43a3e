// Bringing written files to the disk, and the file system that decides how.
#pragma once

#include <sys/types.h>

namespace ferrix {

// Whether the open file fd lies on a FUSE file system (fstatfs). A syncfs does not reach its
// daemon, which may write a disk through a cache of its own; an fsync of a file or a directory
// does. False where the type cannot be read.
bool IsFuseFileSystem(int fd);
// The device of the file system that holds the open file fd, and the file's number there: together
// they tell one file from another. False, with errno set, on failure.
[[nodiscard]] bool FileIdentity(int fd, dev_t& device, ino_t& inode);
// Writes out everything of the file system that holds fd (syncfs). False, with errno set, on failure.
[[nodiscard]] bool FlushFileSystem(int fd);
// Writes out the open file or directory fd: a file's data and size, a directory's names (fsync).
// False, with errno set, on failure.
[[nodiscard]] bool FlushFile(int fd);
// Writes out the data of the open file fd, and its size, but not its times (fdatasync). False,
// with errno set, on failure.
[[nodiscard]] bool FlushFileData(int fd);

}  // namespace ferrix
