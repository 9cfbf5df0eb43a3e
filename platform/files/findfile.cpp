/*
 * Turns directory entries into search records holding a name, size, time stamp and attribute
 * flags, and wraps the POSIX calls that open, make, rename and delete files and directories.
 * FindFiles opens a directory and hands it to FindFilesAt, which lists a duplicate of the
 * descriptor, filters names by extension and fills each record through FillRecord and
 * AttributesOf. FindFile and FindFileAt fill a single record the same way. The routines ending in
 * At work on an entry of an open directory descriptor, and several of them refuse or don't follow
 * a final symbolic link.
 */
#include "platform/files/findfile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A directory gets faDirectory, and any other kind of file that is not regular gets faSysFile. A
// leading dot adds faHidden, and a missing owner write bit adds faReadOnly. faArchive is set only
// when no other flag is: "notes.txt" with mode 0644 is faArchive, while ".profile" with mode 0444
// is faHidden and faReadOnly.
int AttributesOf(const std::string& name, const struct stat& st)
{
    int attr = 0;
    if (S_ISDIR(st.st_mode))
        attr |= faDirectory;
    else if (!S_ISREG(st.st_mode))
        attr |= faSysFile;
    if (!name.empty() && name[0] == '.')
        attr |= faHidden;
    if ((st.st_mode & S_IWUSR) == 0)
        attr |= faReadOnly;
    if (attr == 0)
        attr = faArchive;
    return attr;
}

// Only a regular file reports its size; a directory, link or device reports 0. The time is the
// modification time.
void FillRecord(std::string name, const struct stat& st, TSearchRec& rec)
{
    rec.Name = std::move(name);
    rec.Size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
    rec.Time = ferrix::TimespecToFileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    rec.Attr = AttributesOf(rec.Name, st);
}

}  // namespace

FILETIME ferrix::TimespecToFileTime(int64_t seconds, int64_t nanoseconds)
{
    // 1601-01-01 to 1970-01-01 in seconds; the time stamps keep milliseconds.
    constexpr int64_t EpochDifference = 11644473600LL;
    constexpr int64_t TicksPerSecond = 10000000;
    // The -1 leaves room below UINT64_MAX for a millisecond part of less than one second, which is
    // added after the seconds are multiplied.
    constexpr int64_t MaxSeconds = static_cast<int64_t>(UINT64_MAX / TicksPerSecond) - EpochDifference - 1;
    FILETIME ft;
    // A time before 1601 or beyond what the ticks hold becomes the largest value, which no date holds.
    if (seconds < -EpochDifference || seconds > MaxSeconds) {
        ft.Ticks = UINT64_MAX;
        return ft;
    }
    // Counts 100-nanosecond ticks since 1601, with the nanoseconds cut to whole milliseconds. For
    // 0 seconds and 1,500,000 nanoseconds: 11644473600 * 10^7 + 1 * 10000 = 116444736000010000.
    ft.Ticks = static_cast<uint64_t>(seconds + EpochDifference) * TicksPerSecond +
               static_cast<uint64_t>(nanoseconds / 1000000) * 10000;
    return ft;
}

// "*" matches every name. A name without a dot matches only the empty extension. Otherwise only
// the text after the last dot is compared, so "a.tar.gz" is compared as "gz".
bool ferrix::MatchesExtension(const std::string& name, const std::string& extension)
{
    if (extension == "*")
        return true;
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos)
        return extension.empty();
    return SameText(name.substr(dot + 1), extension);
}

std::vector<TSearchRec> ferrix::FindFiles(const std::string& dir, const std::string& extension)
{
    // An empty dir means the current directory. A directory that cannot be opened gives the same
    // empty list as an empty directory.
    const TFileDescriptor d = OpenDirectory(dir.empty() ? "." : dir, true);
    if (!d.Valid())
        return {};
    return FindFilesAt(d.Get(), extension);
}

std::vector<TSearchRec> ferrix::FindFilesAt(int dirFd, const std::string& extension)
{
    // Records come in the order readdir gives them; nothing sorts them.
    std::vector<TSearchRec> result;
    // The listing reads a descriptor of its own, which closedir closes; dirFd stays open.
    const int own = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return result;
    DIR* d = fdopendir(own);
    if (d == nullptr) {
        ::close(own);
        return result;
    }
    rewinddir(d);  // a duplicate shares the offset of an earlier listing
    while (dirent* entry = readdir(d)) {
        std::string name = entry->d_name;
        if (name == "." || name == ".." || !ferrix::MatchesExtension(name, extension))
            continue;
        // A link is listed as itself, never as what it points at: a system entry.
        struct stat st {};
        // An entry removed between readdir and fstatat is left out, and the listing goes on.
        if (fstatat(dirfd(d), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        TSearchRec rec;
        FillRecord(std::move(name), st, rec);
        result.push_back(std::move(rec));
    }
    closedir(d);
    return result;
}

ferrix::TFileDescriptor ferrix::OpenDirectory(const std::string& path, bool followLinks)
{
    return TFileDescriptor(
        ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW)));
}

ferrix::TFileDescriptor ferrix::OpenDirectoryAt(int dirFd, const std::string& name)
{
    // An empty name or a name with a slash is refused, so that the open reaches one entry of dirFd
    // and never a path through other directories.
    if (name.empty() || name.find('/') != std::string::npos) {
        errno = EINVAL;
        return TFileDescriptor(-1);
    }
    TFileDescriptor dir(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // With O_DIRECTORY the kernel refuses a link as no directory: tell it apart.
    if (!dir.Valid() && errno == ENOTDIR)
        errno = IsSymbolicLinkAt(dirFd, name) ? ELOOP : ENOTDIR;
    return dir;
}

// Makes the directory only when the open found no entry (ENOENT); the mode 0777 is narrowed by the
// umask. The second open reports its own errno.
ferrix::TFileDescriptor ferrix::OpenOrMakeDirectoryAt(int dirFd, const std::string& name)
{
    TFileDescriptor dir = OpenDirectoryAt(dirFd, name);
    if (dir.Valid() || errno != ENOENT)
        return dir;
    // Made by another meanwhile is as good; a link put there meanwhile is refused by the open.
    if (::mkdirat(dirFd, name.c_str(), 0777) != 0 && errno != EEXIST)
        return dir;
    return OpenDirectoryAt(dirFd, name);
}

ferrix::TFileDescriptor ferrix::DuplicateDescriptor(const TFileDescriptor& file)
{
    return TFileDescriptor(::fcntl(file.Get(), F_DUPFD_CLOEXEC, 0));
}

// Unlike FindFileAt, stat follows a link here, so the record describes the link's target. The name
// is the text after the last slash.
bool ferrix::FindFile(const std::string& path, TSearchRec& rec)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    const size_t slash = path.find_last_of('/');
    FillRecord(slash == std::string::npos ? path : path.substr(slash + 1), st, rec);
    return true;
}

bool ferrix::FindFileAt(int dirFd, const std::string& name, TSearchRec& rec)
{
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    FillRecord(name, st, rec);
    return true;
}

// The link is followed, so a dangling link or a directory gives false.
bool FileExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool ferrix::IsSymbolicLink(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool ferrix::IsSymbolicLinkAt(int dirFd, const std::string& name)
{
    struct stat st {};
    return ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

bool DirectoryExists(const std::string& path)
{
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int GetFileAttributes(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return -1;
    return AttributesOf(ExtractFileName(path), st);
}

// Keeps every other mode bit and adds only the owner write bit, which is the bit AttributesOf
// reads as read-only. chmod follows a link.
bool ferrix::SetFileAttributesNormal(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    return ::chmod(path.c_str(), st.st_mode | S_IWUSR) == 0;
}

// Walks up to the first existing ancestor and then makes each level on the way back. EEXIST counts
// as success only when a directory now stands there, so a directory made by another process
// meanwhile does not fail the call.
bool ForceDirectories(const std::string& path)
{
    if (path.empty())
        return false;
    if (DirectoryExists(path))
        return true;
    const std::string trimmed = ExcludeTrailingPathDelimiter(path);
    const std::string parent = ExcludeTrailingPathDelimiter(ExtractFilePath(trimmed));
    if (!parent.empty() && parent != trimmed && !ForceDirectories(parent))
        return false;
    return ::mkdir(trimmed.c_str(), 0777) == 0 || (errno == EEXIST && DirectoryExists(trimmed));
}

bool RenameFile(const std::string& from, const std::string& to)
{
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool DeleteFile(const std::string& path)
{
    return ::unlink(path.c_str()) == 0;
}

bool ferrix::RenameFileAt(int dirFd, const std::string& from, const std::string& to)
{
    return ::renameat(dirFd, from.c_str(), dirFd, to.c_str()) == 0;
}

bool ferrix::DeleteFileAt(int dirFd, const std::string& name)
{
    return ::unlinkat(dirFd, name.c_str(), 0) == 0;
}

std::string SysErrorMessage(int errorCode)
{
    char buffer[256];
    // The returned text, which may or may not lie in buffer, is copied into the string before
    // buffer goes out of scope.
    return strerror_r(errorCode, buffer, sizeof buffer);
}

// Only backslashes change, each into a slash; every other character is kept.
std::string ferrix::LocalPath(const std::string& path)
{
    std::string result = path;
    for (char& c : result)
        if (c == '\\')
            c = '/';
    return result;
}
