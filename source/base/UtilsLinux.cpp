// Linux implementation of the platform layer: XDG documents folder, UTF-16 conversions
// through the UTF-8 library, and the help text shown on the terminal.
#include "base/Utils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iostream>

#include "base/Log.h"
#include "base/Utf8.h"

namespace Tmpl
{

namespace
{

bool IsDirectory(const std::string& path)
{
    struct stat info
    {
    };
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// XDG_DOCUMENTS_DIR from user-dirs.dirs, with $HOME expanded; "" when not set there.
std::string XdgDocumentsDir(const std::string& home)
{
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    const std::string config =
        (configHome && *configHome ? std::string(configHome) : home + "/.config") + "/user-dirs.dirs";
    std::ifstream file(config);
    std::string line;
    const std::string key = "XDG_DOCUMENTS_DIR=";
    while (std::getline(file, line))
    {
        if (line.compare(0, key.size(), key) != 0)
            continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        for (const std::string variable : {"${HOME}", "$HOME"})
        {
            if (value.compare(0, variable.size(), variable) == 0)
                value = home + value.substr(variable.size());
        }
        return value;
    }
    return {};
}

std::string DocumentsBase()
{
    const char* home = std::getenv("HOME");
    if (!home || !*home)
        return {};
    const std::string xdg = XdgDocumentsDir(home);
    if (IsDirectory(xdg))
        return xdg;
    const std::string documents = std::string(home) + "/Documents";
    if (IsDirectory(documents))
        return documents;
    return home;
}

} // namespace

std::string GetDocumentsFolder()
{
    const std::string base = DocumentsBase();
    // Never fall back to a folder at the filesystem root.
    if (base.empty())
        return {};
    // A base given with a trailing "/" must not double it.
    const size_t end = base.find_last_not_of('/');
    const std::string candidate = base.substr(0, end == std::string::npos ? 0 : end + 1) + "/Voxelbench/";
    mkdir(candidate.c_str(), 0755);
    return IsDirectory(candidate) ? candidate : std::string();
}

std::string ToUtf8(const char16_t* wide)
{
    if (!wide)
        return {};
    size_t length = 0;
    while (wide[length])
        ++length;
    int32_t errors = TextOk;
    const size_t size = EncodeUtf8FromWide(wide, length * 2, nullptr, 0, &errors);
    if (size == 0 || errors != TextOk)
        return {};
    std::string result(size, '\0');
    EncodeUtf8FromWide(wide, length * 2, result.data(), size, &errors);
    return result;
}

std::u16string ToWide(const std::string& text)
{
    if (text.empty())
        return {};
    int32_t errors = TextOk;
    const size_t size = DecodeUtf8ToWide(text.data(), text.size(), nullptr, 0, &errors);
    if (size == 0 || errors != TextOk)
        return {};
    std::u16string result(size / 2, u'\0');
    DecodeUtf8ToWide(text.data(), text.size(), result.data(), size, &errors);
    return result;
}

std::u16string ToWide(const char* text)
{
    return text ? ToWide(std::string(text)) : std::u16string();
}

std::string ToLowerUtf8(const char* text)
{
    if (!text)
        return {};
    const std::string input(text);
    int32_t errors = TextOk;
    const size_t size = LowerCaseUtf8(input.data(), input.size(), nullptr, 0, &errors);
    if (size == 0 || errors != TextOk)
        return {};
    std::string result(size, '\0');
    LowerCaseUtf8(input.data(), input.size(), result.data(), size, &errors);
    return result;
}

void OnGlfwError(int32_t code, const char* description)
{
    LOG(Error, "GLFW") << std::hex << code << ": " << (description ? description : "");
}

void ShowMessageBox(const std::string& caption, const std::string& text)
{
    std::cout << caption << "\n" << text;
    if (!text.empty() && text.back() != '\n')
        std::cout << "\n";
    std::cout.flush();
    if (isatty(STDIN_FILENO))
    {
        std::string line;
        std::getline(std::cin, line);
    }
}

} // namespace Tmpl
