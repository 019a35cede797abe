// Linux implementation of the platform layer: XDG documents folder, the help text shown
// on the terminal, localtime_r, and the futex-backed wait of std::atomic.
#include "base/Utils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iostream>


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

void WriteToDebugger(const char*) {}

bool LocalTime(std::time_t time, std::tm& local)
{
    return localtime_r(&time, &local) != nullptr;
}

std::vector<std::string> ProcessArguments(int argc, char** argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

void WaitWhileEqual(const std::atomic<uint32_t>& value, uint32_t seen)
{
    value.wait(seen, std::memory_order_acquire);
}

void WakeAllWaiters(std::atomic<uint32_t>& value)
{
    value.notify_all();
}

} // namespace Tmpl
