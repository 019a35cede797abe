"""The processes the report starts: voxelbench-bench, the program, and an X server of its own
when there is no display. Each runs in a process group of its own and goes with everything
it started when the report is stopped.
"""

import json
import os
import select
import signal
import subprocess
import tempfile
import time
from decimal import Decimal
from typing import IO, Any, Dict, List, Optional, Tuple

from files import Fail, ReadLimitBytes, Shown, SizeLimitText

BenchRun = Dict[str, Any]

# How long an X server may take to say which display it took, on a loaded machine.
DisplayDeadlineSeconds = 60
# Of a child's standard error only the end is read: its last line is what a refusal quotes.
ErrorTailBytes = 64 << 10


def LastLine(text: str) -> str:
    lines = [line for line in text.strip().splitlines() if line.strip()]
    return Shown(lines[-1][:300]) if lines else "no output"


def StopGroup(child: subprocess.Popen) -> None:
    """Ends a child's process group: politely, then for certain."""
    for number, wait in ((signal.SIGTERM, 10), (signal.SIGKILL, None)):
        try:
            os.killpg(child.pid, number)
            child.wait(timeout=wait)
            return
        except ProcessLookupError:
            return
        except subprocess.TimeoutExpired:
            continue


def ReadBounded(f: IO[bytes], limit: int) -> bytes:
    f.seek(0)
    return f.read(limit + 1)


def RunChild(command: List[str], **options: Any) -> Tuple[int, bytes, bytes]:
    """subprocess.run in a process group of its own, so that when the report is stopped the
    child goes too, with everything it started. Its output goes to files without a name,
    of which only a bounded part is read back."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out, stderr=err, start_new_session=True,
                                 **options)
        try:
            child.wait()
        except BaseException:
            StopGroup(child)
            raise
        text = ReadBounded(out, ReadLimitBytes)
        if len(text) > ReadLimitBytes:
            Fail("{} wrote more than {}".format(Shown(command[0]), SizeLimitText(ReadLimitBytes)))
        err.seek(max(0, err.seek(0, os.SEEK_END) - ErrorTailBytes))
        return child.returncode, text, err.read(ErrorTailBytes)


class Bench:
    """voxelbench-bench and the variants it lists."""

    def __init__(self, path: str) -> None:
        self.path = path
        code, out, err = RunChild([path, "--list"])
        names = out.decode("utf-8", "replace").split()
        if code != 0 or not names:
            Fail("{} --list ended with {}: {}".format(Shown(path), code, LastLine(err.decode("utf-8", "replace"))))
        self.variants = names

    def Run(self, arguments: List[str]) -> Tuple[bytes, BenchRun]:
        """The run's JSON text and the document read from it (floats kept as written)."""
        command = [self.path] + arguments + ["--json"]
        code, out, err = RunChild(command)
        shown = "voxelbench-bench " + " ".join(arguments + ["--json"])
        if code != 0:
            Fail("{} ended with {}: {}".format(shown, code, LastLine(err.decode("utf-8", "replace"))))
        try:
            run = json.loads(out, parse_float=Decimal)
        except (ValueError, RecursionError) as error:
            Fail("{} wrote no JSON document: {}".format(shown, str(error)[:200]))
        if not isinstance(run, dict) or not isinstance(run.get("results"), list):
            Fail("{} wrote no benchmark result".format(shown))
        run["command"] = shown
        return out, run


def _EndWithParent() -> None:
    """In the child before exec: the kernel stops it should the report itself be killed."""
    try:
        import ctypes

        ctypes.CDLL(None, use_errno=True).prctl(1, int(signal.SIGTERM), 0, 0, 0)  # PR_SET_PDEATHSIG
    except (OSError, AttributeError):
        pass


class XServer:
    """Xvfb on a free display, for as long as the `with` lasts. Started here rather than
    through xvfb-run, so that a stopped report leaves neither the server nor its files."""

    def __init__(self) -> None:
        self.child: Optional[subprocess.Popen] = None
        self.pipe = -1
        self.display = ""

    def __enter__(self) -> "XServer":
        read, write = os.pipe()
        try:
            self.child = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x720x24", "-nolisten", "tcp"],
                pass_fds=(write,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                start_new_session=True, preexec_fn=_EndWithParent)
        except FileNotFoundError:
            os.close(read)
            Fail("Xvfb is not installed (scripts/deps base installs it)")
        finally:
            os.close(write)
        # Kept open while the server runs: it writes its number and the line feed apart.
        self.pipe = read
        try:
            self.display = ":" + self._ReadNumber()
        except BaseException:
            self.__exit__()
            raise
        return self

    def _ReadNumber(self) -> str:
        number, deadline = b"", time.monotonic() + DisplayDeadlineSeconds
        while not number.endswith(b"\n"):
            left = deadline - time.monotonic()
            ready = select.select([self.pipe], [], [], max(left, 0))[0] if left > 0 else []
            chunk = os.read(self.pipe, 16) if ready else b""
            if not chunk or len(number) > 16:
                Fail("Xvfb did not start: no display number within {} s".format(DisplayDeadlineSeconds))
            number += chunk
        text = number.decode("ascii", "replace").strip()
        if not text.isdigit():
            Fail("Xvfb did not start: it gave {!r} for its display".format(Shown(text)))
        return text

    def __exit__(self, *error: object) -> None:
        if self.child is not None:
            StopGroup(self.child)
            self.child = None
        if self.pipe >= 0:
            os.close(self.pipe)
            self.pipe = -1
