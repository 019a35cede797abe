// The documents folder named in an XDG user-dirs.dirs text, and the rule for which folders
// the program accepts to write into. Pure text work, the same on every system.
#pragma once

#include <cstddef>
#include <string>

namespace Tmpl
{

// The largest user-dirs.dirs that is read; a longer one is no configuration file.
constexpr size_t MaxUserDirsBytes = size_t{64} << 10;

// True for an absolute path ("/" first) with at least one component, none of them "." or
// "..", and no control character (below U+0020, or U+007F).
bool IsAcceptableFolder(const std::string& path);

// XDG_DOCUMENTS_DIR of a user-dirs.dirs text (the last assignment counts), quoted or not,
// with a leading $HOME or ${HOME} replaced by home; "" when unset, when $HOME is used
// without a home, or when the result is not an acceptable folder.
std::string ParseDocumentsDir(const std::string& userDirsText, const std::string& home);

} // namespace Tmpl
