// Test helpers that keep the real home folder out of reach: an environment variable set
// for a scope, a fresh temporary folder, and a fresh temporary HOME (on Windows also the
// profile folder the shell derives Documents from) without the user's XDG configuration.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <system_error>

namespace Tmpl
{

// Sets (or, with no value, removes) an environment variable of this process.
inline void SetEnvironment(const char* name, const std::optional<std::string>& value)
{
#ifdef _WIN32
    // An empty value removes the variable on Windows.
    _putenv_s(name, value ? value->c_str() : "");
#else
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
#endif
}

// Sets (or, with no value, removes) an environment variable and restores it on destruction.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name(name)
    {
        if (const char* old = std::getenv(name))
            previous = old;
        SetEnvironment(name, value);
    }
    ~ScopedEnv() { SetEnvironment(name, previous); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name;
    std::optional<std::string> previous;
};

// A new, empty folder under the system's temporary folder, named prefix-<random>.
inline std::filesystem::path MakeTemporaryFolder(const std::string& prefix)
{
    std::random_device random;
    for (;;)
    {
        const std::filesystem::path candidate =
            std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(random()));
        std::error_code error;
        if (std::filesystem::create_directory(candidate, error))
            return candidate;
    }
}

// A new folder under the system's temporary folder as HOME, XDG_CONFIG_HOME unset; the
// folder and everything in it is removed on destruction.
class TemporaryHome
{
public:
    explicit TemporaryHome(const std::string& prefix = "voxelbench-home")
        : root(MakeTemporaryFolder(prefix)), home("HOME", root.string()),
          configHome("XDG_CONFIG_HOME", std::nullopt), profile("USERPROFILE", root.string())
    {
    }
    ~TemporaryHome()
    {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    const std::filesystem::path& Path() const { return root; }

private:
    std::filesystem::path root;
    ScopedEnv home;
    ScopedEnv configHome;
    ScopedEnv profile;
};

} // namespace Tmpl
