"""Processes and sockets a test saw, told apart from later ones that take the same number or
name: on a busy machine process numbers come round again within seconds.
"""

import os


def StartTime(pid):
    """A process's start (clock ticks after boot), or None once it is gone."""
    try:
        with open("/proc/{}/stat".format(pid)) as f:
            return f.read().rsplit(")", 1)[1].split()[19]
    except (OSError, IndexError):
        return None


def Running(pid, start):
    """Whether the process that had this start time still runs (or is not yet reaped)."""
    return start is not None and StartTime(pid) == start


def Identity(path):
    """What tells a file from a later one of the same name, or None when there is none."""
    try:
        info = os.lstat(path)
    except OSError:
        return None
    return info.st_dev, info.st_ino, info.st_ctime_ns
