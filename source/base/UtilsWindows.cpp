// Windows implementation of the platform layer: the shell's Documents folder, the
// help's message box, the debugger's output channel, and WaitOnAddress in place of the
// C++ library's atomic wait. Every system call takes UTF-16 wchar_t strings.
#include "base/Utils.h"

#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>

namespace Tmpl
{

namespace
{

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide strings are UTF-16");

const wchar_t* Wide(const std::u16string& text)
{
    return reinterpret_cast<const wchar_t*>(text.c_str());
}

std::string Narrow(const wchar_t* text)
{
    return ToUtf8(reinterpret_cast<const char16_t*>(text));
}

std::string KnownDocumentsFolder()
{
    PWSTR path = nullptr;
    std::string base;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Documents, 0, nullptr, &path)))
        base = Narrow(path);
    CoTaskMemFree(path);
    return base;
}

} // namespace

std::string GetDocumentsFolder()
{
    const std::string base = KnownDocumentsFolder();
    // Never fall back to a folder at the root of the current drive.
    if (base.empty())
        return {};
    const std::string candidate = base + "/Voxelbench/";
    const std::u16string wide = ToWide(candidate);
    CreateDirectoryW(Wide(wide), nullptr);
    const DWORD attributes = GetFileAttributesW(Wide(wide));
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return {};
    return candidate;
}

void ShowMessageBox(const std::string& caption, const std::string& text)
{
    MessageBoxW(nullptr, Wide(ToWide(text)), Wide(ToWide(caption)), MB_OK | MB_ICONINFORMATION);
}

void WriteToDebugger(const char* line)
{
    OutputDebugStringW(Wide(ToWide(line)));
}

bool LocalTime(std::time_t time, std::tm& local)
{
    return localtime_s(&local, &time) == 0;
}

// The C runtime hands main its arguments in the ANSI code page; the wide command line
// keeps every character.
std::vector<std::string> ProcessArguments(int argc, char** argv)
{
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide)
        return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    arguments.reserve(count);
    for (int k = 0; k < count; ++k)
        arguments.push_back(Narrow(wide[k]));
    LocalFree(wide);
    return arguments;
}

void WaitWhileEqual(const std::atomic<uint32_t>& value, uint32_t seen)
{
    // WaitOnAddress returns when the word differs from seen, and may wake spuriously.
    while (value.load(std::memory_order_acquire) == seen)
        WaitOnAddress(const_cast<std::atomic<uint32_t>*>(&value), &seen, sizeof(seen), INFINITE);
}

void WakeAllWaiters(std::atomic<uint32_t>& value)
{
    WakeByAddressAll(&value);
}

} // namespace Tmpl
