#include "platform/files/copyfile.h"

#include <acl/libacl.h>
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/xattr.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/files/accesslist.h"
#include "platform/files/filecontent.h"
#include "platform/files/filedescriptor.h"
#include "platform/files/flush.h"
#include "platform/files/newfile.h"

namespace {

// The largest piece one copy_file_range call is asked for; the kernel caps it further.
constexpr size_t CopyPiece = size_t{1} << 30;

// Whether the target of dirFd may be replaced: missing (then exists is false), or present and not
// read-only. A symbolic link is replaced as the name it is.
[[nodiscard]] bool MayReplace(int dirFd, const std::string& target, bool failIfExists, bool& exists)
{
    struct stat st{};
    exists = ::fstatat(dirFd, target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists)
        return errno == ENOENT;
    if (failIfExists) {
        errno = EEXIST;
        return false;
    }
    if (S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0) {
        errno = EACCES;
        return false;
    }
    return true;
}

// Copies from the current offset of in through a buffer: left bytes, or to the end when left is
// negative.
[[nodiscard]] bool CopyThroughBuffer(int in, int out, off_t left = -1)
{
    char buffer[65536];
    while (left != 0) {
        const size_t want = left < 0 ? sizeof buffer : static_cast<size_t>(std::min<off_t>(left, sizeof buffer));
        const ssize_t n = ::read(in, buffer, want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0;
        if (!ferrix::WriteAll(out, buffer, static_cast<size_t>(n)))
            return false;
        if (left > 0)
            left -= n;
    }
    return true;
}

// Whether copy_file_range cannot copy between these two files at all (other file systems, old
// kernels, file systems that refuse it); the buffer then takes over from where it stopped.
bool KernelCopyUnsupported(int error)
{
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// Copies in from its offset to its end by the kernel's in-place copy.
[[nodiscard]] bool CopyWhole(int in, int out)
{
    for (;;) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, CopyPiece, 0);
        if (n > 0)
            continue;
        if (n == 0)
            return true;
        if (errno == EINTR)
            continue;
        return KernelCopyUnsupported(errno) && CopyThroughBuffer(in, out);
    }
}

// Copies the bytes from..to of in to the same place, less shift, in out.
[[nodiscard]] bool CopyRegion(int in, int out, off_t from, off_t to, off_t shift)
{
    off_t inOffset = from;
    off_t outOffset = from - shift;
    while (inOffset < to) {
        const size_t want = static_cast<size_t>(std::min<off_t>(to - inOffset, CopyPiece));
        const ssize_t n = ::copy_file_range(in, &inOffset, out, &outOffset, want, 0);
        if (n > 0)
            continue;
        if (n == 0)
            return true;  // the source was cut meanwhile
        if (errno == EINTR)
            continue;
        if (!KernelCopyUnsupported(errno) || ::lseek(in, inOffset, SEEK_SET) < 0 ||
            ::lseek(out, outOffset, SEEK_SET) < 0)
            return false;
        return CopyThroughBuffer(in, out, to - inOffset);
    }
    return true;
}

// Copies only the data regions of in, from its offset to its size, as cp does: the holes between
// them stay holes in out, which then takes no more room than the source.
[[nodiscard]] bool CopySparse(int in, int out, off_t size)
{
    const off_t start = ::lseek(in, 0, SEEK_CUR);
    if (start < 0)
        return false;
    for (off_t at = start; at < size;) {
        const off_t data = ::lseek(in, at, SEEK_DATA);
        if (data < 0 && errno == ENXIO)
            break;  // a hole up to the end
        const off_t hole = data < 0 ? -1 : ::lseek(in, data, SEEK_HOLE);
        if (hole < 0 || !CopyRegion(in, out, data, std::min(hole, size), start))
            return false;
        at = hole;
    }
    return ::ftruncate(out, std::max<off_t>(size - start, 0)) == 0;
}

// Copies in to out and gives out the source's access and modification times, as the copy of a
// file always did. Only a file with fewer blocks than its size needs can hold holes; any other
// goes whole.
[[nodiscard]] bool CopyContent(int in, int out, const struct stat& st)
{
    const bool sparse = st.st_blocks * 512 < st.st_size;
    if (!(sparse ? CopySparse(in, out, st.st_size) : CopyWhole(in, out)))
        return false;
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
    return true;
}

// The process's umask, read without setting it (setting it races with other threads' new files);
// 077 when it cannot be read.
mode_t ProcessUmask()
{
    char text[1024];
    size_t count = 0;
    if (!ferrix::ReadFileHead("/proc/self/status", text, sizeof text - 1, count))
        return 077;
    text[count] = '\0';
    const char* line = std::strstr(text, "\nUmask:");
    return line == nullptr ? 077 : static_cast<mode_t>(std::strtoul(line + 7, nullptr, 8) & 0777);
}

// Whether the open file fd has an access list beyond its owner, group and others entries: 1 or 0,
// -1 with errno set. One look at the list's size, where libacl's acl_extended_fd looks for a
// default list too, which a file has not; on a file system without access lists there is none.
[[nodiscard]] int HasExtendedAcl(int fd)
{
    constexpr ssize_t baseSize = 4 + 3 * 8;  // the version and the three base entries
    const ssize_t size = ::fgetxattr(fd, XATTR_NAME_POSIX_ACL_ACCESS, nullptr, 0);
    if (size < 0)
        return errno == ENODATA || errno == ENOTSUP ? 0 : -1;
    return size > baseSize ? 1 : 0;
}

// Takes from the file fd, whose mode is mode, every entry of an access list the directory handed
// down.
[[nodiscard]] bool DropInheritedAcl(int fd, mode_t mode)
{
    const int extended = HasExtendedAcl(fd);
    if (extended <= 0)
        return extended == 0;
    const ferrix::TAcl minimal(::acl_from_mode(mode));
    return minimal.Acl != nullptr && ::acl_set_fd(fd, minimal.Acl) == 0;
}

// Sets the bits of fd. FAT keeps no bits and refuses a change (EPERM): the file then has the
// rights of the mount.
[[nodiscard]] bool SetModeBits(int fd, mode_t bits)
{
    return ::fchmod(fd, bits) == 0 || errno == EPERM;
}

// Takes the bits of umask from the owner, mask and others entries of acl and gives the owner the
// write bit, as the bits of a copy without a list are made.
[[nodiscard]] bool ApplyCopyMode(acl_t acl, mode_t umask)
{
    acl_entry_t entry = nullptr;
    int found = ::acl_get_entry(acl, ACL_FIRST_ENTRY, &entry);
    for (; found == 1; found = ::acl_get_entry(acl, ACL_NEXT_ENTRY, &entry)) {
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        acl_permset_t perms = nullptr;
        if (::acl_get_tag_type(entry, &tag) != 0 || ::acl_get_permset(entry, &perms) != 0)
            return false;
        const mode_t cut = tag == ACL_USER_OBJ ? umask >> 6
                           : tag == ACL_MASK   ? umask >> 3
                           : tag == ACL_OTHER  ? umask
                                               : 0;
        for (const acl_perm_t perm : {ACL_READ, ACL_WRITE, ACL_EXECUTE}) {
            if ((cut & perm) != 0 && ::acl_delete_perm(perms, perm) != 0)
                return false;
        }
        if (tag == ACL_USER_OBJ && ::acl_add_perm(perms, ACL_WRITE) != 0)
            return false;
    }
    return found == 0;
}

// Gives the copy fd the extended access list of the source in, less the umask, and the source's
// group, in place of whatever its directory handed down: the list's group entry and the named
// entries mean what they meant for the source. Where the group or the list cannot be set (a file
// system without access lists), the copy keeps its owner's bits alone.
[[nodiscard]] bool SetListedRights(int fd, int in, gid_t group, mode_t mode)
{
    const mode_t umask = ProcessUmask();
    const ferrix::TAcl acl(::acl_get_fd(in));
    if (acl.Acl == nullptr || !ApplyCopyMode(acl.Acl, umask))
        return false;
    if (::fchown(fd, static_cast<uid_t>(-1), group) == 0 && ::acl_set_fd(fd, acl.Acl) == 0)
        return true;
    return SetModeBits(fd, mode & ~umask & S_IRWXU);
}

// Gives the copy of the open source in, whose status is source, its final rights before it is
// named. A copy grants no one access to the content that the source does not: a source with an
// extended access list hands it to the copy; where others may not read any other source, no
// inherited access-list entry stays and the copy's group is the source's (where it cannot be, the
// group loses its rights); where they may, the directory's group and access list stand. A file
// with a temporary name was made 0600 and gets its bits, mode less the umask, last.
[[nodiscard]] bool SetCopyRights(const ferrix::TNewFile& out, int in, const struct stat& source, mode_t mode)
{
    const int fd = out.Get();
    const int listed = HasExtendedAcl(in);
    if (listed != 0)
        return listed > 0 && SetListedRights(fd, in, source.st_gid, mode);
    bool groupKept = true;
    if ((source.st_mode & S_IROTH) == 0) {
        struct stat st{};
        if (::fstat(fd, &st) != 0 || !DropInheritedAcl(fd, st.st_mode))
            return false;
        groupKept = st.st_gid == source.st_gid || ::fchown(fd, static_cast<uid_t>(-1), source.st_gid) == 0;
        if (!groupKept && !out.HasTemporaryName())
            return ::fchmod(fd, st.st_mode & 0777 & ~S_IRWXG) == 0;
    }
    if (!out.HasTemporaryName())
        return true;
    return SetModeBits(fd, mode & ~ProcessUmask() & (groupKept ? 0777 : 0777 & ~S_IRWXG));
}

// Copies the open regular file in, whose status is st, to target of dirFd. The copy takes the
// source's permission bits less the umask, as cp does, so that it grants no one more than the
// source. Only the owner's write bit is always set: the owner may set it anyway, and without it the
// next copy would refuse the file as read-only. A durable copy has its data flushed before it is
// named, so that the name never shows a file whose content is not on the disk.
[[nodiscard]] bool CopyOpenFile(int in, const struct stat& st, int dirFd, const std::string& target, bool failIfExists,
                                bool durable = false)
{
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return false;
    }
    bool exists = false;
    if (!MayReplace(dirFd, target, failIfExists, exists))
        return false;
    const mode_t mode = (st.st_mode & 0777) | S_IWUSR;
    ferrix::TNewFile out(dirFd, target, mode, S_IRUSR | S_IWUSR);
    if (!out.Valid() || !CopyContent(in, out.Get(), st) || !SetCopyRights(out, in, st, mode) ||
        (durable && !ferrix::FlushFileData(out.Get())))
        return false;
    // A new target is named at once; one that appeared meanwhile is replaced like any other.
    if (!exists) {
        if (out.Create())
            return true;
        if (errno != EEXIST || failIfExists)
            return false;
    }
    return out.Replace();
}

}  // namespace

bool ferrix::CopyFileFrom(const TFileDescriptor& source, const std::string& target, bool failIfExists)
{
    struct stat st{};
    if (!source.Valid()) {
        errno = EBADF;
        return false;
    }
    return ::fstat(source.Get(), &st) == 0 && CopyOpenFile(source.Get(), st, AT_FDCWD, target, failIfExists);
}

bool ferrix::CopyFileFrom(const TOpenedFile& source, int dirFd, const std::string& name, bool failIfExists,
                          bool durable)
{
    if (!source.File.Valid()) {
        errno = EBADF;
        return false;
    }
    return CopyOpenFile(source.File.Get(), source.Status, dirFd, name, failIfExists, durable);
}

bool CopyFile(const std::string& source, const std::string& target, bool failIfExists)
{
    struct stat st{};
    const ferrix::TFileDescriptor in = ferrix::OpenRegularFile(source, false, st);
    return in.Valid() && CopyOpenFile(in.Get(), st, AT_FDCWD, target, failIfExists);
}
