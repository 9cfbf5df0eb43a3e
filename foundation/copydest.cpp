/*
 * Opens a COPY destination's directory chain: first the destination path as it stands, then each
 * subdirectory component relative to the directory before it. Every failure raises EOSError with
 * the errno saved right after the failing call.
 */
#include "foundation/copydest.h"

#include <cerrno>

#include "base/sysutils.h"
#include "platform/files/findfile.h"

std::vector<std::string> ferrix::PathComponents(const std::string& path)
{
    std::vector<std::string> components;
    const std::string local = LocalPath(path);
    size_t start = 0;
    // The <= bound takes a last component that has no trailing separator. For "a//b", start runs
    // 0, 2, 3, giving "a" and "b"; the empty piece between the slashes is skipped by end > start.
    while (start <= local.size()) {
        size_t end = local.find('/', start);
        if (end == std::string::npos)
            end = local.size();
        if (end > start)
            components.push_back(local.substr(start, end - start));
        start = end + 1;
    }
    return components;
}

ferrix::TFileDescriptor ferrix::OpenDestination(const std::string& path)
{
    const std::string local = LocalPath(path);
    TFileDescriptor dir = OpenDirectory(local, true);
    if (!dir.Valid()) {
        const int code = errno;
        throw EOSError("Can't open directory: " + local + " : " + SysErrorMessage(code), code);
    }
    return dir;
}

ferrix::TFileDescriptor ferrix::OpenDestinationDirectoryAt(const TFileDescriptor& parent, const std::string& path,
                                                          const std::string& name, bool make)
{
    TFileDescriptor dir = make ? OpenOrMakeDirectoryAt(parent.Get(), name) : OpenDirectoryAt(parent.Get(), name);
    if (dir.Valid())
        return dir;
    const int code = errno;
    if (code == ELOOP)
        throw EOSError("Destination directory is a symbolic link: " + VisibleText(path), code);
    throw EOSError(std::string(make ? "Can't create directory: " : "Can't open directory: ") + path + " : " +
                       SysErrorMessage(code),
                   code);
}

ferrix::TFileDescriptor ferrix::OpenDestinationDirectory(const std::string& destination, const std::string& directory,
                                                         bool make)
{
    std::string path = LocalPath(destination);
    TFileDescriptor dir = OpenDestination(path);
    // dir becomes each child in turn, while path only grows to name it in messages: for "x/y" the
    // errors name destination/x, then destination/x/y.
    for (const std::string& name : PathComponents(directory)) {
        path += "/" + name;
        dir = OpenDestinationDirectoryAt(dir, path, name, make);
    }
    return dir;
}
