// Linux implementation of the platform layer: XDG documents folder, the file layer on POSIX
// descriptors, the help text on the terminal, localtime_r, the futex-backed wait of
// std::atomic, and the CPU count from the affinity mask and the cgroup quota.
#include "base/Utils.h"

#include "base/Assert.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>

#include "base/CgroupQuota.h"
#include "base/UserDirs.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace Tmpl
{

namespace
{

// Set from a signal handler: lock-free, so reading and writing it there is safe.
std::atomic<bool> stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void OnStopSignal(int)
{
    stopRequested.store(true, std::memory_order_relaxed);
}

bool IsDirectory(const std::string& path)
{
    struct stat info
    {
    };
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The text of user-dirs.dirs, or "" when it cannot be read as a small regular file.
std::string ReadUserDirs(const std::string& home)
{
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is invalid and ignored.
    const std::string config =
        (configHome && IsAcceptableFolder(configHome) ? std::string(configHome) : home + "/.config") +
        "/user-dirs.dirs";
    std::string text;
    ReadRegularFile(config, MaxUserDirsBytes, text);
    return text;
}

std::string DocumentsBase()
{
    const char* homeValue = std::getenv("HOME");
    // A relative HOME, or one with "." or "..", is as good as none.
    if (!homeValue || !IsAcceptableFolder(homeValue))
        return {};
    const std::string home = homeValue;
    const std::string xdg = ParseDocumentsDir(ReadUserDirs(home), home);
    if (IsDirectory(xdg))
        return xdg;
    const std::string documents = home + "/Documents";
    if (IsDirectory(documents))
        return documents;
    return home;
}

// Keeps the cause of a failure across the clean-up calls after it (close, unlink).
class KeptErrno
{
public:
    KeptErrno() : saved(errno) {}
    ~KeptErrno() { errno = saved; }
    KeptErrno(const KeptErrno&) = delete;
    KeptErrno& operator=(const KeptErrno&) = delete;

private:
    int saved;
};

// Writes text from its start; done counts the bytes that went in, even when not all did.
bool WriteCounted(int fd, const std::string& text, size_t& done)
{
    done = 0;
    while (done < text.size())
    {
        const ssize_t written = write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written == 0)
            errno = EIO;
        if (written <= 0)
            return false;
        done += static_cast<size_t>(written);
    }
    return true;
}

bool WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    return WriteCounted(fd, text, done);
}

// Closes fd and reports whether the close, and everything before it, went well; a failure
// before it keeps its errno.
bool CloseChecked(int fd, bool ok)
{
    if (!ok)
    {
        const KeptErrno kept;
        close(fd);
        return false;
    }
    return close(fd) == 0;
}

// A regular file with no other hard link; errno says why not.
bool IsSingleRegularFile(const struct stat& info)
{
    if (!S_ISREG(info.st_mode))
        errno = EINVAL;
    else if (info.st_nlink != 1)
        errno = EMLINK;
    return S_ISREG(info.st_mode) && info.st_nlink == 1;
}

// One component: a name inside a folder cannot climb out of it.
bool IsPlainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// The file layer relative to a folder descriptor (AT_FDCWD for a path).
bool WriteFileAt(int folder, const std::string& name, const std::string& text, bool replace)
{
    const int flags =
        O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (replace ? 0 : O_APPEND);
    const int fd = openat(folder, name.c_str(), flags, 0666);
    if (fd < 0)
        return false;
    struct stat info
    {
    };
    bool ok = fstat(fd, &info) == 0 && IsSingleRegularFile(info);
    if (ok && replace)
        ok = ftruncate(fd, 0) == 0;
    if (ok)
        ok = WriteAll(fd, text);
    return CloseChecked(fd, ok);
}

// A name that never existed before: O_EXCL never follows a link in its place.
bool WriteTemporaryFileAt(int folder, const std::string& name, const std::string& text,
                          std::string& temporaryName)
{
    temporaryName.clear();
    static const char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        std::string candidate = name + ".";
        for (int k = 0; k < 6; ++k)
            candidate += Letters[random() % (sizeof(Letters) - 1)];
        const int fd =
            openat(folder, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            return false;
        if (!CloseChecked(fd, WriteAll(fd, text)))
        {
            const KeptErrno kept;
            unlinkat(folder, candidate.c_str(), 0);
            return false;
        }
        // Moved, not copied: no allocation can fail between the file and its name.
        temporaryName = std::move(candidate);
        return true;
    }
    return false;
}

AppendResult AppendLineAt(int folder, const std::string& name, const std::string& line)
{
    // Look before opening: opened for reading too, a FIFO would let a waiting writer in.
    struct stat info
    {
    };
    if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(info.st_mode))
        return AppendResult::Refused;
    const int fd = openat(folder, name.c_str(),
                          O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0)
        return AppendResult::Refused;
    if (fstat(fd, &info) != 0 || !IsSingleRegularFile(info))
    {
        CloseChecked(fd, false);
        return AppendResult::Refused;
    }
    // A line cut short earlier (this run's or another's) is ended first.
    bool ok = true;
    char last = '\n';
    if (info.st_size > 0 && pread(fd, &last, 1, info.st_size - 1) == 1 && last != '\n')
        ok = WriteAll(fd, "\n");
    size_t done = 0;
    if (ok)
        ok = WriteCounted(fd, line, done);
    if (!ok && done > 0)
    {
        const KeptErrno kept;
        WriteAll(fd, "\n");
    }
    return CloseChecked(fd, ok) ? AppendResult::Written : AppendResult::WriteFailed;
}

bool MoveFileNoReplaceAt(int folder, const std::string& from, const std::string& to)
{
    if (renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the flag: a hard link is never made over an existing name.
    if (linkat(folder, from.c_str(), folder, to.c_str(), 0) != 0)
        return false;
    unlinkat(folder, from.c_str(), 0);
    return true;
}

} // namespace

std::string GetDocumentsFolder(std::string& whyNot)
{
    whyNot.clear();
    const std::string base = DocumentsBase();
    // Never fall back to a folder at the filesystem root.
    if (base.empty())
    {
        whyNot = std::getenv("HOME") ? "HOME is not an absolute folder without \".\" or \"..\""
                                     : "HOME is not set";
        return {};
    }
    // A base given with a trailing "/" must not double it.
    const size_t end = base.find_last_not_of('/');
    const std::string candidate = base.substr(0, end == std::string::npos ? 0 : end + 1) + "/Voxelbench/";
    const int made = mkdir(candidate.c_str(), 0755) == 0 ? 0 : errno;
    const std::string folder = candidate.substr(0, candidate.size() - 1);
    struct stat info
    {
    };
    if (lstat(folder.c_str(), &info) != 0)
        whyNot = "\"" + folder + "\" could not be made (" + std::strerror(made) + ")";
    else if (S_ISLNK(info.st_mode))
        whyNot = "\"" + folder + "\" is a link, not a folder";
    else if (!S_ISDIR(info.st_mode))
        whyNot = "\"" + folder + "\" is a file, not a folder";
    else if (access(folder.c_str(), W_OK | X_OK) != 0)
        whyNot = "\"" + folder + "\" is read-only";
    return whyNot.empty() ? candidate : std::string();
}

std::string NativePath(const std::string& path)
{
    return path;
}

const char* TextLineEnd()
{
    return "\n";
}

bool ReadRegularFile(const std::string& path, size_t maxBytes, std::string& contents)
{
    contents.clear();
    // Look before opening: opening a device can have effects of its own.
    struct stat info
    {
    };
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok =
        fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) <= maxBytes;
    if (ok)
        contents.reserve(static_cast<size_t>(info.st_size));
    // The file may grow while it is read: read at most one byte past the limit.
    char chunk[1 << 16];
    while (ok)
    {
        const size_t room = maxBytes + 1 - contents.size();
        const ssize_t count = read(fd, chunk, room < sizeof(chunk) ? room : sizeof(chunk));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
        {
            ok = count == 0;
            break;
        }
        contents.append(chunk, static_cast<size_t>(count));
        ok = contents.size() <= maxBytes;
    }
    close(fd);
    if (!ok)
        std::string().swap(contents);
    return ok;
}

bool WriteRegularFile(const std::string& path, const std::string& text, bool replace)
{
    return WriteFileAt(AT_FDCWD, path, text, replace);
}

bool WriteTemporaryFile(const std::string& path, const std::string& text, std::string& temporaryPath)
{
    return WriteTemporaryFileAt(AT_FDCWD, path, text, temporaryPath);
}

bool MoveFileNoReplace(const std::string& from, const std::string& to)
{
    return MoveFileNoReplaceAt(AT_FDCWD, from, to);
}

bool RemoveFile(const std::string& path)
{
    return unlinkat(AT_FDCWD, path.c_str(), 0) == 0;
}

std::string LastFileError()
{
    char buffer[256] = {};
    return strerror_r(errno, buffer, sizeof(buffer));
}

bool LastFileErrorIsNameTooLong()
{
    return errno == ENAMETOOLONG;
}

OutputFolder::OutputFolder(const std::string& folder) : path(folder)
{
    VOXEL_ASSERT(folder.empty() || folder.back() == '/' || folder.back() == '\\',
                 "a folder path ends with a separator");
    // Without the trailing "/", so that O_NOFOLLOW sees a link in the folder's own place.
    const size_t end = folder.find_last_not_of('/');
    const std::string name = folder.empty() ? "." : folder.substr(0, end == std::string::npos ? 1 : end + 1);
    const int fd = open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    handle = fd;
}

OutputFolder::~OutputFolder()
{
    if (IsOpen())
        close(static_cast<int>(handle));
}

bool OutputFolder::IsOpen() const
{
    return handle >= 0;
}

bool OutputFolder::WriteFile(const std::string& name, const std::string& text, bool replace) const
{
    return IsOpen() && IsPlainName(name) && WriteFileAt(static_cast<int>(handle), name, text, replace);
}

AppendResult OutputFolder::AppendLine(const std::string& name, const std::string& line) const
{
    if (!IsOpen() || !IsPlainName(name))
        return AppendResult::Refused;
    return AppendLineAt(static_cast<int>(handle), name, line);
}

bool OutputFolder::WriteTemporaryFile(const std::string& name, const std::string& text,
                                      std::string& temporaryName) const
{
    temporaryName.clear();
    return IsOpen() && IsPlainName(name) &&
           WriteTemporaryFileAt(static_cast<int>(handle), name, text, temporaryName);
}

bool OutputFolder::MoveFileNoReplace(const std::string& from, const std::string& to) const
{
    return IsOpen() && IsPlainName(from) && IsPlainName(to) &&
           MoveFileNoReplaceAt(static_cast<int>(handle), from, to);
}

bool OutputFolder::RemoveFile(const std::string& name) const
{
    return IsOpen() && IsPlainName(name) && unlinkat(static_cast<int>(handle), name.c_str(), 0) == 0;
}

bool OutputFolder::Exists(const std::string& name) const
{
    struct stat info
    {
    };
    return IsOpen() && IsPlainName(name) &&
           fstatat(static_cast<int>(handle), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

void OpenClosedStandardStreams()
{
    for (int fd = 0; fd <= 2; ++fd)
    {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number is taken, which is fd itself as 0..fd-1 are open by now.
        const int opened = open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd)
        {
            dup2(opened, fd);
            close(opened);
        }
    }
}

bool StandardErrorIsTerminal()
{
    return isatty(STDERR_FILENO) != 0;
}

void ShowMessageBox(const std::string& caption, const std::string& text)
{
    std::cout << caption << "\n" << text;
    if (!text.empty() && text.back() != '\n')
        std::cout << "\n";
    std::cout.flush();
    // A terminal keeps the text; waiting for Enter there would look like a hang.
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

void InstallStopRequestHandlers()
{
    struct sigaction action
    {
    };
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted calls resume: the loops look at the flag once a frame. A second signal
    // only repeats the request, so a report being moved into place is never cut short.
    action.sa_flags = SA_RESTART;
    // SIGQUIT too: scripts stop a run with it as with SIGTERM, and a core dump keeps no samples.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaction(signal, &action, nullptr);
}

bool IsStopRequested()
{
    return stopRequested.load(std::memory_order_relaxed);
}

void NotifyRunEnded() {}

void IgnoreBrokenPipes()
{
    ::signal(SIGPIPE, SIG_IGN);
}

void IgnoreFileSizeLimitSignal()
{
    ::signal(SIGXFSZ, SIG_IGN);
}

int64_t SystemClockTicks()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 10000000 + now.tv_nsec / 100;
}

void WaitWhileEqual(const std::atomic<uint32_t>& value, uint32_t seen)
{
    value.wait(seen, std::memory_order_acquire);
}

void WakeAllWaiters(std::atomic<uint32_t>& value)
{
    value.notify_all();
}

void WakeWaiters(std::atomic<uint32_t>& value, uint32_t count)
{
    for (uint32_t k = 0; k < count; ++k)
        value.notify_one();
}

void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

namespace
{

// CPUs in this thread's affinity mask; the set grows until it holds every CPU the
// kernel knows, so machines past 1024 CPUs count too.
uint32_t AffinityCpuCount()
{
    for (int size = 1024; size <= (1 << 20); size *= 2)
    {
        cpu_set_t* set = CPU_ALLOC(size);
        if (set == nullptr)
            return 0;
        const size_t bytes = CPU_ALLOC_SIZE(size);
        CPU_ZERO_S(bytes, set);
        const bool ok = sched_getaffinity(0, bytes, set) == 0;
        const int count = ok ? CPU_COUNT_S(bytes, set) : 0;
        CPU_FREE(set);
        if (ok)
            return static_cast<uint32_t>(count);
        if (errno != EINVAL)
            return 0;
    }
    return 0;
}

// /proc and cgroup files of a few lines; anything longer is not one of them.
constexpr size_t MaxSystemFileBytes = size_t{64} << 10;

std::string ReadSmallFile(const std::string& path)
{
    std::string text;
    ReadRegularFile(path, MaxSystemFileBytes, text);
    return text;
}

} // namespace

uint32_t UsableCpuCount()
{
    uint32_t cpus = AffinityCpuCount();
    if (cpus == 0)
        cpus = static_cast<uint32_t>(std::max(sysconf(_SC_NPROCESSORS_ONLN), 1L));
    const uint32_t quota = CgroupQuotaCpus(ReadSmallFile);
    if (quota > 0)
        cpus = std::min(cpus, quota);
    return std::max(cpus, 1u);
}

} // namespace Tmpl
