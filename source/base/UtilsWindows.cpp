// Windows implementation of the platform layer: the shell's Documents folder, the file
// layer on file handles (reparse points never followed when writing), the help's message
// box, the debugger's output channel, WaitOnAddress in place of the C++ library's
// atomic wait, and the CPU count from the process affinity mask. Every system call takes UTF-16 wchar_t
// strings.
#include "base/Utils.h"

#include "base/Assert.h"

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

// Writes text from its start; done counts the bytes that went in, even when not all did.
bool WriteCounted(HANDLE file, const std::string& text, size_t& done)
{
    done = 0;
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

bool WriteAll(HANDLE file, const std::string& text)
{
    size_t done = 0;
    return WriteCounted(file, text, done);
}

// Keeps the cause of a failure across the clean-up calls after it (close, delete).
class KeptError
{
public:
    KeptError() : saved(GetLastError()) {}
    ~KeptError() { SetLastError(saved); }
    KeptError(const KeptError&) = delete;
    KeptError& operator=(const KeptError&) = delete;

private:
    DWORD saved;
};

// The file's last byte is a line end, or the file is empty or cannot be read.
bool EndsWithLineEnd(HANDLE file)
{
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size) || size.QuadPart == 0)
        return true;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>((size.QuadPart - 1) & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>((size.QuadPart - 1) >> 32);
    char last = '\n';
    DWORD count = 0;
    return !ReadFile(file, &last, 1, &count, &at) || count != 1 || last == '\n';
}

constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::atomic<bool> stopRequested{false};
std::atomic<uint32_t> runEnded{0};

// Runs on a thread of its own. After a close, logoff or shutdown event the system ends the
// process once the handler returns, so the handler waits (a few seconds at most) for the
// run's files.
BOOL WINAPI OnConsoleEvent(DWORD event)
{
    stopRequested.store(true, std::memory_order_relaxed);
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
    {
        const ULONGLONG end = GetTickCount64() + 4000;
        uint32_t seen = 0;
        while (runEnded.load(std::memory_order_acquire) == 0 && GetTickCount64() < end)
            WaitOnAddress(&runEnded, &seen, sizeof(seen), 100);
    }
    return TRUE;
}

} // namespace

std::string GetDocumentsFolder(std::string& whyNot)
{
    whyNot.clear();
    const std::string base = KnownDocumentsFolder();
    // Never fall back to a folder at the root of the current drive.
    if (base.empty())
    {
        whyNot = "the Documents folder could not be had";
        return {};
    }
    const std::string candidate = NativePath(base + "/Voxelbench/");
    const std::string folder = candidate.substr(0, candidate.size() - 1);
    const std::u16string wide = ToWide(candidate);
    CreateDirectoryW(Wide(wide), nullptr);
    const DWORD attributes = GetFileAttributesW(Wide(wide));
    if (attributes == INVALID_FILE_ATTRIBUTES)
        whyNot = "\"" + folder + "\" could not be made";
    // A junction or link in the folder's place could lead anywhere.
    else if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        whyNot = "\"" + folder + "\" is a link, not a folder";
    else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
        whyNot = "\"" + folder + "\" is a file, not a folder";
    return whyNot.empty() ? candidate : std::string();
}

std::string NativePath(const std::string& path)
{
    std::string native = path;
    std::replace(native.begin(), native.end(), '/', '\\');
    return native;
}

const char* TextLineEnd()
{
    return "\r\n";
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
        std::string name = path + suffix;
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
            const KeptError kept;
            DeleteFileW(Wide(wide));
            return false;
        }
        // Moved, not copied: no allocation can fail between the file and its name.
        temporaryPath = std::move(name);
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

std::string LastFileError()
{
    const DWORD error = GetLastError();
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = length > 0 ? Narrow(text) : "error " + std::to_string(error);
    LocalFree(text);
    // The system's sentence ends with a full stop and a line end; a message goes on after it.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    return message;
}

bool LastFileErrorIsNameTooLong()
{
    return GetLastError() == ERROR_FILENAME_EXCED_RANGE;
}

namespace
{

bool IsPlainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

} // namespace

OutputFolder::OutputFolder(const std::string& folder) : path(folder)
{
    VOXEL_ASSERT(folder.empty() || folder.back() == '/' || folder.back() == '\\',
                 "a folder path ends with a separator");
    const std::u16string wide = ToWide(folder.empty() ? std::string(".") : folder);
    // Shared for reading and writing but not for deleting: while this handle is open the
    // folder cannot be renamed, removed or replaced by a junction. The reparse point itself
    // is opened, never followed, and then refused.
    const HANDLE opened = CreateFileW(Wide(wide), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (opened == INVALID_HANDLE_VALUE)
        return;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(opened, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    {
        CloseHandle(opened);
        return;
    }
    handle = reinterpret_cast<intptr_t>(opened);
}

OutputFolder::~OutputFolder()
{
    if (IsOpen())
        CloseHandle(reinterpret_cast<HANDLE>(handle));
}

bool OutputFolder::IsOpen() const
{
    return handle != -1;
}

// The held handle keeps the folder in its place, so a path through it reaches that folder.
bool OutputFolder::WriteFile(const std::string& name, const std::string& text, bool replace) const
{
    return IsOpen() && IsPlainName(name) && WriteRegularFile(path + name, text, replace);
}

AppendResult OutputFolder::AppendLine(const std::string& name, const std::string& line) const
{
    if (!IsOpen() || !IsPlainName(name))
        return AppendResult::Refused;
    const std::u16string wide = ToWide(path + name);
    // The reparse point itself is opened, never what it points at, and then refused.
    FileHandle file(CreateFileW(Wide(wide), FILE_APPEND_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES,
                                ShareAll, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.IsOpen() || !IsPlainFile(file.Get(), true))
        return AppendResult::Refused;
    // A line cut short earlier (this run's or another's) is ended first.
    bool ok = EndsWithLineEnd(file.Get()) || WriteAll(file.Get(), "\n");
    size_t done = 0;
    if (ok)
        ok = WriteCounted(file.Get(), line, done);
    if (!ok && done > 0)
    {
        const KeptError kept;
        WriteAll(file.Get(), "\n");
    }
    if (!ok)
    {
        const KeptError kept;
        file.Close();
        return AppendResult::WriteFailed;
    }
    return file.Close() ? AppendResult::Written : AppendResult::WriteFailed;
}

bool OutputFolder::WriteTemporaryFile(const std::string& name, const std::string& text,
                                      std::string& temporaryName) const
{
    temporaryName.clear();
    std::string temporaryPath;
    if (!IsOpen() || !IsPlainName(name) || !Tmpl::WriteTemporaryFile(path + name, text, temporaryPath))
        return false;
    temporaryName = temporaryPath.substr(path.size());
    return true;
}

bool OutputFolder::MoveFileNoReplace(const std::string& from, const std::string& to) const
{
    return IsOpen() && IsPlainName(from) && IsPlainName(to) &&
           Tmpl::MoveFileNoReplace(path + from, path + to);
}

bool OutputFolder::RemoveFile(const std::string& name) const
{
    return IsOpen() && IsPlainName(name) && Tmpl::RemoveFile(path + name);
}

bool OutputFolder::Exists(const std::string& name) const
{
    return IsOpen() && IsPlainName(name) &&
           GetFileAttributesW(Wide(ToWide(path + name))) != INVALID_FILE_ATTRIBUTES;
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

bool StandardErrorIsTerminal()
{
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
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

void InstallStopRequestHandlers()
{
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

bool IsStopRequested()
{
    return stopRequested.load(std::memory_order_relaxed);
}

void NotifyRunEnded()
{
    runEnded.store(1, std::memory_order_release);
    WakeByAddressAll(&runEnded);
}

// Writing to a closed pipe fails with an error here; there is no signal to ignore.
void IgnoreBrokenPipes() {}

// No file-size limit sends a signal here.
void IgnoreFileSizeLimitSignal() {}

int64_t SystemClockTicks()
{
    // FILETIME counts 100-ns ticks since 1601 in 64 unsigned bits: good until 30828.
    constexpr int64_t TicksFrom1601To1970 = 116444736000000000;
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    const uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return static_cast<int64_t>(ticks) - TicksFrom1601To1970;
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

void WakeWaiters(std::atomic<uint32_t>& value, uint32_t count)
{
    for (uint32_t k = 0; k < count; ++k)
        WakeByAddressSingle(&value);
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
