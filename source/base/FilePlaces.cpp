// Paths for messages through std::filesystem, which knows each system's working folder and
// separators; the error-code forms keep a folder that cannot be had from throwing.
#include "base/FilePlaces.h"

#include <filesystem>
#include <system_error>

#include "base/Log.h"
#include "base/Utils.h"

namespace Tmpl
{

namespace
{

namespace fs = std::filesystem;

std::string Utf8(const fs::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

// Read as UTF-8 on every system (a narrow path would be the Windows code page's).
fs::path PathOf(const std::string& text)
{
    const std::string native = NativePath(text);
    return fs::path(std::u8string(native.begin(), native.end()));
}

std::string WithSeparator(std::string folder)
{
    const std::string separator = NativePath("/");
    if (!folder.empty() && folder.back() != separator.back())
        folder += separator;
    return folder;
}

} // namespace

std::string WorkingFolder()
{
    std::error_code error;
    const fs::path folder = fs::current_path(error);
    return error ? std::string() : WithSeparator(Utf8(folder));
}

std::string FolderOf(const std::string& path)
{
    std::error_code error;
    const fs::path absolute = fs::absolute(PathOf(path), error);
    if (error)
        return WorkingFolder();
    return WithSeparator(Utf8(absolute.parent_path()));
}

std::string LookedFor(const std::string& path)
{
    return "\"" + EscapeControlCharacters(NativePath(path)) + "\", looked for in \"" +
           EscapeControlCharacters(FolderOf(path)) + "\"";
}

bool FolderExists(const std::string& path)
{
    std::error_code error;
    return fs::is_directory(PathOf(path), error);
}

} // namespace Tmpl
