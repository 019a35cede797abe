"""What the report says of the machine it ran on: the processor, its data caches and how
many CPUs this process may use."""

import glob
import os
import re
import subprocess
from typing import List, Set, Tuple


# What is read of a file in /proc or /sys: far more than any of them holds.
PROC_LIMIT_BYTES = 16 << 20


def read_small(path: str) -> str:
    with open(path, errors="replace") as f:
        return f.read(PROC_LIMIT_BYTES)


def read_cpu_info() -> Tuple[str, int]:
    """The processor's model name and its count of physical cores (0 when unknown)."""
    model = ""
    cores: Set[Tuple[str, str]] = set()
    physical = core = None
    try:
        for line in read_small("/proc/cpuinfo").splitlines():
            key, _, value = line.partition(":")
            key, value = key.strip(), value.strip()
            if key == "model name" and not model:
                model = value
            elif key == "physical id":
                physical = value
            elif key == "core id":
                core = value
            elif not key and physical is not None and core is not None:
                cores.add((physical, core))
                physical = core = None
    except OSError:
        pass
    if physical is not None and core is not None:
        cores.add((physical, core))
    return model or "unknown", len(cores)


def usable_cpus() -> int:
    """The CPUs the affinity mask allows; the benchmark's own cpus_usable also counts a quota."""
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def size_bytes(text: str) -> int:
    match = re.fullmatch(r"\s*([0-9]+)\s*([KMG]?)B?\s*", text)
    if not match:
        return 0
    return int(match.group(1)) * {"": 1, "K": 1 << 10, "M": 1 << 20, "G": 1 << 30}[match.group(2)]


def read_caches() -> List[Tuple[str, int]]:
    """[(name, bytes)] for the data caches of the first processor: L1d, L2, L3."""
    caches = {}
    for index in sorted(glob.glob("/sys/devices/system/cpu/cpu0/cache/index*")):
        try:
            level, kind, size = (read_small(os.path.join(index, name)).strip() for name in ("level", "type", "size"))
            size = size_bytes(size)
        except OSError:
            continue
        if kind in ("Data", "Unified") and size:
            caches["L" + level] = size
    if not caches:
        for name, key in (("L1", "LEVEL1_DCACHE_SIZE"), ("L2", "LEVEL2_CACHE_SIZE"), ("L3", "LEVEL3_CACHE_SIZE")):
            result = subprocess.run(["getconf", key], capture_output=True, text=True)
            if result.returncode == 0 and result.stdout.strip().isdigit() and int(result.stdout):
                caches[name] = int(result.stdout)
    return sorted(caches.items())


def size_text(size: int) -> str:
    for unit, factor in (("MiB", 1 << 20), ("KiB", 1 << 10)):
        if size >= factor and size % factor == 0:
            return "{} {}".format(size // factor, unit)
    return "{} B".format(size)
