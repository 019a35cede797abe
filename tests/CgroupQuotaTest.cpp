// The cgroup CPU quota from the files a Linux system shows: v2's cpu.max and v1's cfs
// files, the mount that holds the cpu controller, a parent's tighter quota, a cgroup
// namespace's root, and files that are missing or say "no quota".
#include <gtest/gtest.h>

#include "base/CgroupQuota.h"

#include <map>
#include <string>

namespace Tmpl
{
namespace
{

using Files = std::map<std::string, std::string>;

// CgroupQuotaCpus gets its reader as a plain function that takes just a path, so the files of the
// current case reach ReadShown through this pointer. It owns nothing and must be set before the
// reader runs, since ReadShown doesn't check it for null.
const Files* shownFiles = nullptr;

// A path that isn't in the map reads as an empty string, so a missing file and an empty one look
// the same to the code under test.
std::string ReadShown(const std::string& path)
{
    const auto found = shownFiles->find(path);
    return found == shownFiles->end() ? std::string() : found->second;
}

// In a mountinfo line the fourth field is the root within the mounted file system and the fifth is
// the mount point; the file system type comes after the lone dash.
const char* const V2Mount = "30 25 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n";
// The memory mount comes first, so taking the first cgroup line would be wrong: the cpu controller
// has to be found in the options at the end of the line.
const char* const V1Mounts =
    "36 27 0:32 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n"
    "37 27 0:33 / /sys/fs/cgroup/cpu,cpuacct rw,relatime - cgroup cgroup rw,cpu,cpuacct\n";

struct QuotaCase
{
    const char* name;
    // Whole file contents by absolute path, with the trailing newline the kernel writes. Leaving a
    // path out is how a case says that the file doesn't exist.
    Files files;
    // Quota divided by period, rounded up to whole CPUs: 150000 / 100000 is 1.5 and gives 2, and
    // 50000 / 100000 gives 1. Zero means no quota was found.
    uint32_t cpus;
};

TEST(CgroupQuota, TightestQuotaOnTheWayUpRoundedUp)
{
    // With a parent and a child quota the smaller wins: the child's 800000 / 100000 is 8, the
    // parent's 300000 / 100000 is 3, so 3 is expected. Where the mount's root is already
    // /docker/abc, that part of the process's path must not be added to the mount point again, or
    // the files would be looked for one /docker/abc too deep. In the hybrid case "max" in v2 must
    // not end the search before v1's 200000 / 100000 is read.
    const QuotaCase cases[] = {
        {.name = "v2 without a quota",
         .files = {{"/proc/self/cgroup", "0::/user.slice/job\n"},
                   {"/proc/self/mountinfo", V2Mount},
                   {"/sys/fs/cgroup/user.slice/job/cpu.max", "max 100000\n"}},
         .cpus = 0},
        {.name = "v2 quota of one and a half CPUs",
         .files = {{"/proc/self/cgroup", "0::/job\n"},
                   {"/proc/self/mountinfo", V2Mount},
                   {"/sys/fs/cgroup/job/cpu.max", "150000 100000\n"}},
         .cpus = 2},
        {.name = "v2 parent tighter than the child",
         .files = {{"/proc/self/cgroup", "0::/a/b\n"},
                   {"/proc/self/mountinfo", V2Mount},
                   {"/sys/fs/cgroup/a/b/cpu.max", "800000 100000\n"},
                   {"/sys/fs/cgroup/a/cpu.max", "300000 100000\n"}},
         .cpus = 3},
        {.name = "v2 in a cgroup namespace: the path is the mount's root",
         .files = {{"/proc/self/cgroup", "0::/\n"},
                   {"/proc/self/mountinfo", V2Mount},
                   {"/sys/fs/cgroup/cpu.max", "400000 100000\n"}},
         .cpus = 4},
        {.name = "v1 cpu,cpuacct with a quota",
         .files = {{"/proc/self/cgroup", "5:memory:/x\n4:cpu,cpuacct:/docker/abc\n"},
                   {"/proc/self/mountinfo", V1Mounts},
                   {"/sys/fs/cgroup/cpu,cpuacct/docker/abc/cpu.cfs_quota_us", "250000\n"},
                   {"/sys/fs/cgroup/cpu,cpuacct/docker/abc/cpu.cfs_period_us", "100000\n"}},
         .cpus = 3},
        {.name = "v1 quota -1 is none",
         .files = {{"/proc/self/cgroup", "4:cpu,cpuacct:/\n"},
                   {"/proc/self/mountinfo", V1Mounts},
                   {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n"},
                   {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
         .cpus = 0},
        {.name = "v1 mount whose root is the process's own group",
         .files = {{"/proc/self/cgroup", "4:cpu,cpuacct:/docker/abc\n"},
                   {"/proc/self/mountinfo",
                    "37 27 0:33 /docker/abc /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu,cpuacct\n"},
                   {"/sys/fs/cgroup/cpu/cpu.cfs_quota_us", "50000\n"},
                   {"/sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000\n"}},
         .cpus = 1},
        {.name = "a quota on the memory mount is not a CPU quota",
         .files = {{"/proc/self/cgroup", "5:memory:/x\n"},
                   {"/proc/self/mountinfo", V1Mounts},
                   {"/sys/fs/cgroup/memory/x/cpu.cfs_quota_us", "100000\n"},
                   {"/sys/fs/cgroup/memory/x/cpu.cfs_period_us", "100000\n"}},
         .cpus = 0},
        {.name = "hybrid: v2 without a quota, v1 with one",
         .files = {{"/proc/self/cgroup", "4:cpu,cpuacct:/j\n0::/j\n"},
                   {"/proc/self/mountinfo", std::string(V1Mounts) + V2Mount},
                   {"/sys/fs/cgroup/j/cpu.max", "max 100000\n"},
                   {"/sys/fs/cgroup/cpu,cpuacct/j/cpu.cfs_quota_us", "200000\n"},
                   {"/sys/fs/cgroup/cpu,cpuacct/j/cpu.cfs_period_us", "100000\n"}},
         .cpus = 2},
        {.name = "nothing readable", .files = {}, .cpus = 0},
        {.name = "unparsable values",
         .files = {{"/proc/self/cgroup", "0::/j\n"},
                   {"/proc/self/mountinfo", V2Mount},
                   {"/sys/fs/cgroup/j/cpu.max", "lots 0\n"}},
         .cpus = 0},
    };
    for (const QuotaCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Must come before the call below, which reads through this pointer.
        shownFiles = &c.files;
        EXPECT_EQ(CgroupQuotaCpus(ReadShown), c.cpus);
    }
    // The cases are local to this test, so the pointer would dangle once it returns.
    shownFiles = nullptr;
}

} // namespace
} // namespace Tmpl
