// Parsing the cgroup files: which mounts hold the cpu controller, where this process sits
// in each, and the quota of every folder from there up to the mount's root.
#include "base/CgroupQuota.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace Tmpl
{

namespace
{

// CPUs a quota of quota per period allows, rounded up; 0 for no quota.
uint32_t QuotaCpus(double quota, double period)
{
    if (!(quota > 0.0) || !(period > 0.0))
        return 0;
    return static_cast<uint32_t>(std::min(std::ceil(quota / period), 1e6));
}

// The quota in one cgroup folder: cgroup v2's "cpu.max" ("max 100000" or "150000 100000"),
// else v1's cfs files (-1 for none).
uint32_t FolderQuotaCpus(ReadTextFile read, const std::string& folder)
{
    std::istringstream max(read(folder + "/cpu.max"));
    std::string quota;
    double period = 0.0;
    if (max >> quota >> period)
        return quota == "max" ? 0 : QuotaCpus(std::strtod(quota.c_str(), nullptr), period);
    const double v1Quota = std::strtod(read(folder + "/cpu.cfs_quota_us").c_str(), nullptr);
    const double v1Period = std::strtod(read(folder + "/cpu.cfs_period_us").c_str(), nullptr);
    return QuotaCpus(v1Quota, v1Period);
}

uint32_t Tighter(uint32_t a, uint32_t b)
{
    return a == 0 ? b : b == 0 ? a : std::min(a, b);
}

// The tightest quota from this process's cgroup up to the mount's root: a parent's quota
// binds its children too.
uint32_t TightestQuotaCpus(ReadTextFile read, const std::string& mountPoint, std::string path)
{
    uint32_t tightest = 0;
    while (true)
    {
        tightest = Tighter(tightest, FolderQuotaCpus(read, mountPoint + path));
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

// This process's path in the unified hierarchy ("0::/path") and in the v1 hierarchy that
// holds the cpu controller ("4:cpu,cpuacct:/path"); empty where there is none.
void CgroupPaths(const std::string& cgroups, std::string& v2Path, std::string& v1Path)
{
    std::istringstream lines(cgroups);
    for (std::string line; std::getline(lines, line);)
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
}

} // namespace

uint32_t CgroupQuotaCpus(ReadTextFile read)
{
    std::string v2Path;
    std::string v1Path;
    CgroupPaths(read("/proc/self/cgroup"), v2Path, v1Path);
    uint32_t tightest = 0;
    std::istringstream mounts(read("/proc/self/mountinfo"));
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
        tightest = Tighter(tightest, TightestQuotaCpus(read, mountPoint, relative));
    }
    return tightest;
}

} // namespace Tmpl
