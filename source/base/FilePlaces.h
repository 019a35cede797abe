// Where a file was looked for and where files go, spelled for messages: absolute folders
// with the system's separators, so a message says where to look without knowing the
// working folder.
#pragma once

#include <string>

namespace Tmpl
{

// The working folder, absolute and ending with the separator; "" when it cannot be had.
std::string WorkingFolder();

// The absolute folder a path names its file in (the working folder's, for a bare name),
// ending with the separator.
std::string FolderOf(const std::string& path);

// "\"<path>\", looked for in \"<folder>\"": what follows a failed open in its message.
std::string LookedFor(const std::string& path);

// A folder of that name is reachable from the working folder.
bool FolderExists(const std::string& path);

} // namespace Tmpl
