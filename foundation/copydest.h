// The directories of a COPY destination, shared by the service and the console's test. The
// destination path itself is the administrator's setting: it is opened as it stands (links in it
// followed) and never made, so that a share that did not mount, whose mount point is then a bare
// local directory, takes no files. Below it a user who may write there could plant a link, so
// each directory is opened, or made, relative to its parent and never through a link.
#pragma once

#include <string>
#include <vector>

#include "platform/files/filedescriptor.h"

namespace ferrix {

// The components of a relative path ("\" or "/" between them), empty ones left out.
std::vector<std::string> PathComponents(const std::string& path);

// Opens the destination path as it stands; never makes it. Raises EOSError "Can't open
// directory: " + path + " : " + the system's text when it is missing or no directory.
TFileDescriptor OpenDestination(const std::string& path);

// Opens the directory name of parent, which path names in texts; with make, makes it (mode 0777
// less the umask) where missing. Never through a symbolic link. Raises EOSError: a link
// "Destination directory is a symbolic link: " + path; otherwise "Can't create directory: " (make)
// or "Can't open directory: " + path + " : " + the system's text.
TFileDescriptor OpenDestinationDirectoryAt(const TFileDescriptor& parent, const std::string& path,
                                           const std::string& name, bool make);

// destination + "/" + directory: OpenDestination, then each component of directory with
// OpenDestinationDirectoryAt. Raises as they do.
TFileDescriptor OpenDestinationDirectory(const std::string& destination, const std::string& directory, bool make);

}  // namespace ferrix
