// Linux implementation of the platform layer: XDG documents folder, the file layer on POSIX
// descriptors, the help text on the terminal, localtime_r, the futex-backed wait of
// std::atomic, and the CPU count from the affinity mask and the cgroup quota.
#include "base/Utils.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "base/UserDirs.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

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

// A directory that is not a symbolic link to one.
bool IsRealDirectory(const std::string& path)
{
    struct stat info
    {
    };
    return !path.empty() && lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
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

bool WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size())
    {
        const ssize_t written = write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += static_cast<size_t>(written);
    }
    return true;
}

// Closes fd and reports whether the close, and everything before it, went well.
bool CloseChecked(int fd, bool ok)
{
    return close(fd) == 0 && ok;
}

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

// CPUs a quota of quota per period allows, rounded up; 0 for no quota.
uint32_t QuotaCpus(double quota, double period)
{
    if (!(quota > 0.0) || !(period > 0.0))
        return 0;
    return static_cast<uint32_t>(std::min(std::ceil(quota / period), 1e6));
}

// The quota in one cgroup folder: cgroup v2's "cpu.max" ("max 100000" or "150000 100000"),
// else v1's cfs files (-1 for none).
uint32_t FolderQuotaCpus(const std::string& folder)
{
    std::istringstream max(ReadSmallFile(folder + "/cpu.max"));
    std::string quota;
    double period = 0.0;
    if (max >> quota >> period)
        return quota == "max" ? 0 : QuotaCpus(std::strtod(quota.c_str(), nullptr), period);
    const double v1Quota = std::strtod(ReadSmallFile(folder + "/cpu.cfs_quota_us").c_str(), nullptr);
    const double v1Period = std::strtod(ReadSmallFile(folder + "/cpu.cfs_period_us").c_str(), nullptr);
    return QuotaCpus(v1Quota, v1Period);
}

// The tightest quota from this process's cgroup up to the mount's root: a parent's quota
// binds its children too.
uint32_t TightestQuotaCpus(const std::string& mountPoint, const std::string& relative)
{
    uint32_t tightest = 0;
    std::string path = relative;
    while (true)
    {
        const uint32_t cpus = FolderQuotaCpus(mountPoint + path);
        if (cpus > 0)
            tightest = tightest == 0 ? cpus : std::min(tightest, cpus);
        const size_t slash = path.find_last_of('/');
        if (path.empty() || slash == std::string::npos)
            return tightest;
        path.erase(slash);
    }
}

bool HasWord(const std::string& list, const std::string& word)
{
    std::istringstream words(list);
    for (std::string item; std::getline(words, item, ',');)
        if (item == word)
            return true;
    return false;
}

// The cgroup CPU quota of this process, 0 when none is set: each cgroup mount that holds the
// cpu controller (v1) or the unified hierarchy (v2), at the path /proc/self/cgroup names.
uint32_t CgroupQuotaCpus()
{
    std::string v2Path;
    std::string v1Path;
    std::istringstream groups(ReadSmallFile("/proc/self/cgroup"));
    for (std::string line; std::getline(groups, line);)
    {
        const size_t first = line.find(':');
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        if (line.compare(0, first, "0") == 0 && controllers.empty())
            v2Path = line.substr(second + 1);
        else if (HasWord(controllers, "cpu"))
            v1Path = line.substr(second + 1);
    }
    uint32_t tightest = 0;
    std::istringstream mounts(ReadSmallFile("/proc/self/mountinfo"));
    for (std::string line; std::getline(mounts, line);)
    {
        // "id parent major:minor root mount-point options ... - type source super-options"
        std::istringstream fields(line);
        std::string id, parent, device, root, mountPoint, field;
        fields >> id >> parent >> device >> root >> mountPoint;
        while (fields >> field && field != "-")
        {
        }
        std::string type, source, superOptions;
        fields >> type >> source >> superOptions;
        const bool v2 = type == "cgroup2" && !v2Path.empty();
        const bool v1 = type == "cgroup" && !v1Path.empty() && HasWord(superOptions, "cpu");
        if (!v2 && !v1)
            continue;
        std::string relative = v2 ? v2Path : v1Path;
        // Inside a cgroup namespace the mount's root is a prefix of the path, or the path is "/".
        if (root != "/" && relative.compare(0, root.size(), root) == 0)
            relative.erase(0, root.size());
        if (relative == "/")
            relative.clear();
        const uint32_t cpus = TightestQuotaCpus(mountPoint, relative);
        if (cpus > 0)
            tightest = tightest == 0 ? cpus : std::min(tightest, cpus);
    }
    return tightest;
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
    return IsRealDirectory(candidate.substr(0, candidate.size() - 1)) ? candidate : std::string();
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
    const int flags =
        O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (replace ? 0 : O_APPEND);
    const int fd = open(path.c_str(), flags, 0666);
    if (fd < 0)
        return false;
    struct stat info
    {
    };
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1;
    if (ok && replace)
        ok = ftruncate(fd, 0) == 0;
    if (ok)
        ok = WriteAll(fd, text);
    return CloseChecked(fd, ok);
}

bool WriteTemporaryFile(const std::string& path, const std::string& text, std::string& temporaryPath)
{
    temporaryPath.clear();
    std::string name = path + ".XXXXXX";
    // mkostemp creates the file exclusively: a link in its place is never followed.
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    // mkostemp makes the file private; give it the mode an ordinary new file would get.
    const mode_t mask = umask(0);
    umask(mask);
    const bool ok = CloseChecked(fd, fchmod(fd, 0666 & ~mask) == 0 && WriteAll(fd, text));
    if (!ok)
    {
        unlink(name.c_str());
        return false;
    }
    temporaryPath = name;
    return true;
}

bool MoveFileNoReplace(const std::string& from, const std::string& to)
{
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the flag: a hard link is never made over an existing name.
    if (link(from.c_str(), to.c_str()) != 0)
        return false;
    unlink(from.c_str());
    return true;
}

bool RemoveFile(const std::string& path)
{
    return unlink(path.c_str()) == 0;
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

void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

uint32_t UsableCpuCount()
{
    uint32_t cpus = AffinityCpuCount();
    if (cpus == 0)
        cpus = static_cast<uint32_t>(std::max(sysconf(_SC_NPROCESSORS_ONLN), 1L));
    const uint32_t quota = CgroupQuotaCpus();
    if (quota > 0)
        cpus = std::min(cpus, quota);
    return std::max(cpus, 1u);
}

} // namespace Tmpl
