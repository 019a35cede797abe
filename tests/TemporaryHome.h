// Test helpers that keep the real home folder out of reach: an environment variable set
// for a scope, a fresh temporary folder, and a fresh temporary HOME without the user's XDG
// configuration (on Windows: the shell's Documents folder moved to <HOME>\Documents).
#pragma once

#include <stdlib.h>

#ifdef _WIN32
#include <windows.h>
#endif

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

#ifdef _WIN32
// The shell reads the Documents folder from the user's registry afresh at every query.
// For the life of this object it names folder; test processes running side by side take
// turns through a named mutex, and the previous value comes back at the end.
class ScopedDocumentsFolder
{
public:
    explicit ScopedDocumentsFolder(const std::filesystem::path& folder)
        : turn(CreateMutexW(nullptr, FALSE, L"Local\\VoxelbenchTestsDocumentsFolder"))
    {
        // A test that died holding the turn left its folder behind: the default comes back.
        if (WaitForSingleObject(turn, INFINITE) != WAIT_ABANDONED)
            Read(previous, previousType);
        Write(folder.wstring(), REG_SZ);
    }
    ~ScopedDocumentsFolder()
    {
        Write(previous, previousType);
        ReleaseMutex(turn);
        CloseHandle(turn);
    }
    ScopedDocumentsFolder(const ScopedDocumentsFolder&) = delete;
    ScopedDocumentsFolder& operator=(const ScopedDocumentsFolder&) = delete;

private:
    static constexpr const wchar_t* Key =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

    static void Read(std::wstring& value, DWORD& type)
    {
        wchar_t buffer[1024] = {};
        DWORD size = sizeof(buffer) - sizeof(wchar_t);
        if (RegGetValueW(HKEY_CURRENT_USER, Key, L"Personal",
                         RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, &type, buffer,
                         &size) == ERROR_SUCCESS)
            value = buffer;
    }
    static void Write(const std::wstring& value, DWORD type)
    {
        RegSetKeyValueW(HKEY_CURRENT_USER, Key, L"Personal", type, value.c_str(),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }

    HANDLE turn;
    std::wstring previous = L"%USERPROFILE%\\Documents";
    DWORD previousType = REG_EXPAND_SZ;
};
#endif

// A new folder under the system's temporary folder as HOME, XDG_CONFIG_HOME unset; the
// folder and everything in it is removed on destruction. On Windows <HOME>\Documents
// (not created here) is the shell's Documents folder meanwhile.
class TemporaryHome
{
public:
    explicit TemporaryHome(const std::string& prefix = "voxelbench-home")
        : root(MakeTemporaryFolder(prefix)), home("HOME", root.string()),
          configHome("XDG_CONFIG_HOME", std::nullopt)
#ifdef _WIN32
          ,
          documents(root / "Documents")
#endif
    {
    }
    ~TemporaryHome()
    {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    const std::filesystem::path& Path() const
    {
        return root;
    }

private:
    std::filesystem::path root;
    ScopedEnv home;
    ScopedEnv configHome;
#ifdef _WIN32
    ScopedDocumentsFolder documents;
#endif
};

} // namespace Tmpl
