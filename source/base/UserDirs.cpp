// Parser of the XDG user-dirs.dirs format (shell-style KEY="value" lines, '#' comments,
// backslash escapes inside quotes) for the one key the program needs.
#include "base/UserDirs.h"

#include <string_view>

namespace Tmpl
{

namespace
{

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool IsControl(unsigned char c)
{
    // The parameter is unsigned so that UTF-8 bytes from 0x80 up do not turn negative and count as
    // controls.
    return c < 0x20 || c == 0x7F;
}

// Returns line.size() when only blanks remain, so callers compare the result with the size before
// indexing.
size_t SkipBlanks(std::string_view line, size_t at)
{
    while (at < line.size() && IsBlank(line[at]))
        ++at;
    return at;
}

// The value after "=": a quoted string with its escapes undone, or the bare text up to
// trailing blanks. False when a quote is not closed.
bool ReadValue(std::string_view text, std::string& value)
{
    value.clear();
    if (text.empty() || text.front() != '"')
    {
        const size_t end = text.find_last_not_of(" \t");
        value = std::string(text.substr(0, end == std::string_view::npos ? 0 : end + 1));
        return true;
    }
    // Starts after the opening quote and stops at the first unescaped one; whatever follows the
    // closing quote is ignored.
    for (size_t at = 1; at < text.size(); ++at)
    {
        if (text[at] == '"')
            return true;
        // Drops the backslash and takes the next character literally, so "a\"b" inside quotes does
        // not end at the middle quote.
        if (text[at] == '\\' && at + 1 < text.size())
            ++at;
        value += text[at];
    }
    return false;
}

// Replaces a leading $HOME or ${HOME} that stands alone as the first component.
bool ExpandHome(std::string& value, const std::string& home)
{
    for (const std::string_view variable : {std::string_view("${HOME}"), std::string_view("$HOME")})
    {
        if (value.compare(0, variable.size(), variable) != 0)
            continue;
        // $HOMEWORK is a different variable, so only the end of the value or a "/" may follow the
        // name.
        if (value.size() > variable.size() && value[variable.size()] != '/')
            continue;
        // Fails only when the value really needs home; an absolute path works without one.
        if (home.empty())
            return false;
        value = home + value.substr(variable.size());
        return true;
    }
    return true;
}

} // namespace

bool IsAcceptableFolder(const std::string& path)
{
    if (path.empty() || path.front() != '/')
        return false;
    size_t components = 0;
    size_t start = 0;
    // The bound includes path.size() so that the component after the last "/" is looked at too.
    // "/home//me/" splits into empty, home, empty, me, empty and counts 2; "/" counts 0 and is
    // refused.
    while (start <= path.size())
    {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string_view component(path.data() + start, end - start);
        if (component == "." || component == "..")
            return false;
        if (!component.empty())
            ++components;
        start = end + 1;
    }
    for (const char c : path)
        if (IsControl(static_cast<unsigned char>(c)))
            return false;
    return components > 0;
}

std::string ParseDocumentsDir(const std::string& userDirsText, const std::string& home)
{
    const std::string_view key = "XDG_DOCUMENTS_DIR";
    std::string result;
    bool found = false;
    size_t lineStart = 0;
    while (lineStart < userDirsText.size())
    {
        size_t lineEnd = userDirsText.find('\n', lineStart);
        if (lineEnd == std::string::npos)
            lineEnd = userDirsText.size();
        const std::string_view line(userDirsText.data() + lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;

        size_t at = SkipBlanks(line, 0);
        // at never exceeds line.size(), which keeps compare from throwing on an empty or blank
        // line.
        if (line.compare(at, key.size(), key) != 0)
            continue;
        at = SkipBlanks(line, at + key.size());
        // Also rejects longer keys that merely start with this one, because their next character
        // is not "=".
        if (at >= line.size() || line[at] != '=')
            continue;
        std::string value;
        // An unclosed quote skips the line and leaves an earlier assignment in force.
        if (!ReadValue(line.substr(SkipBlanks(line, at + 1)), value))
            continue;
        // Unlike a malformed line, an assignment that needs a missing home does replace the
        // earlier one, leaving nothing found.
        found = ExpandHome(value, home);
        result = found ? value : std::string();
    }
    return found && IsAcceptableFolder(result) ? result : std::string();
}

} // namespace Tmpl
