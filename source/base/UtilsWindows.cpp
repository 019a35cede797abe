// Windows implementation of the platform layer: the shell's Documents folder, the file
// layer on file handles (reparse points never followed when writing), the help's message
// box, the debugger's output channel, WaitOnAddress in place of the C++ library's
// atomic wait, and the CPU count from the process affinity mask. Every system call takes UTF-16 wchar_t
// strings.
#include "base/Utils.h"

#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "base/Text.h"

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

// Owns one file handle.
class FileHandle
{
public:
    explicit FileHandle(HANDLE handle) : handle(handle) {}
    ~FileHandle()
    {
        if (IsOpen())
            CloseHandle(handle);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    bool IsOpen() const { return handle != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return handle; }
    // Closes now and reports whether the close went well.
    bool Close()
    {
        const bool closed = CloseHandle(handle) != 0;
        handle = INVALID_HANDLE_VALUE;
        return closed;
    }

private:
    HANDLE handle;
};

// A file on disk that is neither a directory nor a reparse point; with singleLink also
// without other hard links.
bool IsPlainFile(HANDLE file, bool singleLink)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info))
        return false;
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    return !singleLink || info.nNumberOfLinks == 1;
}

bool WriteAll(HANDLE file, const std::string& text)
{
    size_t done = 0;
    while (done < text.size())
    {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, text.data() + done, chunk, &written, nullptr) || written == 0)
            return false;
        done += written;
    }
    return true;
}

constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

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
    // A junction or link in the folder's place could lead anywhere.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return {};
    return candidate;
}

bool ReadRegularFile(const std::string& path, size_t maxBytes, std::string& contents)
{
    contents.clear();
    const std::u16string wide = ToWide(path);
    // Look before opening: opening a device can have effects of its own.
    const DWORD attributes = GetFileAttributesW(Wide(wide));
    if (wide.empty() || attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    FileHandle file(CreateFileW(Wide(wide), GENERIC_READ, ShareAll, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsOpen() || GetFileType(file.Get()) != FILE_TYPE_DISK)
        return false;
    BY_HANDLE_FILE_INFORMATION info{};
    LARGE_INTEGER size{};
    bool ok = GetFileInformationByHandle(file.Get(), &info) &&
              !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && GetFileSizeEx(file.Get(), &size) &&
              static_cast<uint64_t>(size.QuadPart) <= maxBytes;
    if (ok)
        contents.reserve(static_cast<size_t>(size.QuadPart));
    // The file may grow while it is read: read at most one byte past the limit.
    char chunk[1 << 16];
    while (ok)
    {
        const size_t room = maxBytes + 1 - contents.size();
        DWORD count = 0;
        if (!ReadFile(file.Get(), chunk, static_cast<DWORD>(std::min(room, sizeof(chunk))), &count, nullptr))
        {
            ok = false;
            break;
        }
        if (count == 0)
            break;
        contents.append(chunk, count);
        ok = contents.size() <= maxBytes;
    }
    if (!ok)
        std::string().swap(contents);
    return ok;
}

bool WriteRegularFile(const std::string& path, const std::string& text, bool replace)
{
    const std::u16string wide = ToWide(path);
    if (wide.empty())
        return false;
    // The reparse point itself is opened, never what it points at, and then refused.
    const DWORD access = (replace ? GENERIC_WRITE : FILE_APPEND_DATA) | FILE_READ_ATTRIBUTES;
    FileHandle file(CreateFileW(Wide(wide), access, ShareAll, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.IsOpen())
        return false;
    bool ok = IsPlainFile(file.Get(), true);
    if (ok && replace)
        ok = SetEndOfFile(file.Get()) != 0;
    if (ok)
        ok = WriteAll(file.Get(), text);
    return file.Close() && ok;
}

bool WriteTemporaryFile(const std::string& path, const std::string& text, std::string& temporaryPath)
{
    temporaryPath.clear();
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        char suffix[16] = {};
        std::snprintf(suffix, sizeof(suffix), ".%08x", static_cast<unsigned>(random()));
        const std::string name = path + suffix;
        const std::u16string wide = ToWide(name);
        // CREATE_NEW fails on any existing name, a link included: nothing is followed.
        FileHandle file(CreateFileW(Wide(wide), GENERIC_WRITE, ShareAll, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!file.IsOpen())
        {
            if (GetLastError() == ERROR_FILE_EXISTS)
                continue;
            return false;
        }
        const bool written = WriteAll(file.Get(), text);
        if (!file.Close() || !written)
        {
            DeleteFileW(Wide(wide));
            return false;
        }
        temporaryPath = name;
        return true;
    }
    return false;
}

bool MoveFileNoReplace(const std::string& from, const std::string& to)
{
    // Without MOVEFILE_REPLACE_EXISTING the move fails when to exists in any form.
    return MoveFileExW(Wide(ToWide(from)), Wide(ToWide(to)), MOVEFILE_WRITE_THROUGH) != 0;
}

bool RemoveFile(const std::string& path)
{
    return DeleteFileW(Wide(ToWide(path))) != 0;
}

void OpenClosedStandardStreams()
{
    const struct
    {
        DWORD id;
        FILE* stream;
        const char* mode;
    } streams[] = {
        {STD_INPUT_HANDLE, stdin, "r"}, {STD_OUTPUT_HANDLE, stdout, "w"}, {STD_ERROR_HANDLE, stderr, "w"}};
    for (const auto& standard : streams)
    {
        const HANDLE handle = GetStdHandle(standard.id);
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
            std::freopen("NUL", standard.mode, standard.stream);
    }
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

// The C++ library's atomic wait has no futex here: it falls back to a mutex and a condition
// variable shared by every address that hashes alike. WaitOnAddress is the system's own
// wait on the word itself, as the futex is on Linux.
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

void CpuRelax()
{
    YieldProcessor();
}

uint32_t UsableCpuCount()
{
    DWORD_PTR processMask = 0;
    DWORD_PTR systemMask = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask) == 0 || processMask == 0)
        return std::max<uint32_t>(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS), 1);
    // The mask covers one processor group; a process left on every CPU of a machine with
    // several groups may run on all of them.
    if (processMask == systemMask && GetActiveProcessorGroupCount() > 1)
        return std::max<uint32_t>(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS), 1);
    uint32_t count = 0;
    for (; processMask != 0; processMask &= processMask - 1)
        ++count;
    return count;
}

} // namespace Tmpl
