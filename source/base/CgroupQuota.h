// The CPU quota a Linux cgroup sets on this process, read from /proc/self/cgroup,
// /proc/self/mountinfo and the cgroup files under each mount (v2 cpu.max, v1 cpu.cfs_*).
// The reading is passed in, so the rules are the same on any system and testable anywhere.
#pragma once

#include <cstdint>
#include <string>

namespace Tmpl
{

// The whole text of a file, "" when it cannot be read.
using ReadTextFile = std::string (*)(const std::string& path);

// CPUs the tightest quota on this process's cgroups (and their parents) allows, rounded
// up; 0 when no quota is set or none can be read.
uint32_t CgroupQuotaCpus(ReadTextFile read);

} // namespace Tmpl
