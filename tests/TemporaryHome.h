// Test helpers that keep the real home folder out of reach: an environment variable set
// for a scope, and a fresh temporary HOME without the user's XDG configuration.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace Tmpl
{

// Sets (or, with no value, removes) an environment variable and restores it on destruction.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name(name)
    {
        if (const char* old = std::getenv(name))
            previous = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (previous)
            setenv(name, previous->c_str(), 1);
        else
            unsetenv(name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name;
    std::optional<std::string> previous;
};

// A new folder under the system's temporary folder as HOME, XDG_CONFIG_HOME unset; the
// folder and everything in it is removed on destruction.
class TemporaryHome
{
public:
    explicit TemporaryHome(const std::string& prefix = "voxelbench-home")
        : root(MakeRoot(prefix)), home("HOME", root.string()), configHome("XDG_CONFIG_HOME", std::nullopt)
    {
    }
    ~TemporaryHome()
    {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    const std::filesystem::path& Path() const { return root; }

private:
    static std::filesystem::path MakeRoot(const std::string& prefix)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        return std::filesystem::path(mkdtemp(pattern.data()));
    }

    std::filesystem::path root;
    ScopedEnv home;
    ScopedEnv configHome;
};

} // namespace Tmpl
