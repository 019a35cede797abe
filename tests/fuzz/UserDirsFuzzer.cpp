// libFuzzer target for the user-dirs.dirs parser: the input is a home folder, a user-dirs text
// and a folder, separated by NUL bytes. The documents folder found is always acceptable (absolute,
// no "." or ".." component, no control character), the last assignment counts, quoting round
// trips, and a leading $HOME or ${HOME} becomes the home folder.
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "base/UserDirs.h"

namespace Tmpl
{
namespace
{

bool IsAcceptable(std::string_view path)
{
    if (path.empty() || path.front() != '/')
        return false;
    bool named = false;
    size_t start = 1;
    while (start <= path.size())
    {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view component = path.substr(start, end - start);
        if (component == "." || component == "..")
            return false;
        named = named || !component.empty();
        start = end + 1;
    }
    for (const char c : path)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    return named;
}

std::string Quoted(std::string_view value)
{
    std::string quoted = "\"";
    for (const char c : value)
    {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

std::string Assignment(const std::string& value)
{
    return "\nXDG_DOCUMENTS_DIR=" + Quoted(value) + "\n";
}

std::string_view NextPart(std::string_view& input)
{
    const size_t end = input.find('\0');
    const std::string_view part = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    return part;
}

} // namespace
} // namespace Tmpl

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace Tmpl;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string home(NextPart(input));
    const std::string text(NextPart(input));
    const std::string folder(input);

    const std::string found = ParseDocumentsDir(text, home);
    Require(found.empty() || IsAcceptable(found), "only an acceptable folder is returned");

    if (folder.find('\n') != std::string::npos)
        return 0; // a line feed would start another line of the text
    if (folder.empty() || folder.front() != '$')
        Require(ParseDocumentsDir(text + Assignment(folder), home) == (IsAcceptable(folder) ? folder : ""),
                "the last assignment counts and a quoted value reads back as written");

    const std::string below = folder.empty() || folder.front() != '/' ? folder : folder.substr(1);
    const std::string expanded = home + "/" + below;
    const std::string expected = !home.empty() && IsAcceptable(expanded) ? expanded : "";
    Require(ParseDocumentsDir(text + Assignment("$HOME/" + below), home) == expected,
            "$HOME as the first component becomes the home folder");
    Require(ParseDocumentsDir(text + Assignment("${HOME}/" + below), home) == expected,
            "${HOME} as the first component becomes the home folder");
    return 0;
}
