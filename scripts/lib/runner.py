"""The processes the report starts: voxelbench-bench, the program, and an X server of its own
when there is no display. Each runs in a process group of its own and goes with everything
it started when the report is stopped; the X server admits only clients holding its cookie.
"""

import json
import os
import secrets
import select
import shutil
import signal
import struct
import subprocess
import tempfile
import time
from decimal import Decimal
from typing import IO, Any, Callable, Dict, List, Optional, Sequence, Tuple

from files import Fail, ReadLimitBytes, Shown, SizeLimitText, StopSignals

BenchRun = Dict[str, Any]

# How long an X server may take to say which display it took, on a loaded machine.
DisplayDeadlineSeconds = 60
# Of a child's standard error only the end is read: its last line is what a refusal quotes.
ErrorTailBytes = 64 << 10
# An Xauthority entry of this family matches any address; with no display number, any display.
FamilyWild = 0xFFFF
CookieName = b"MIT-MAGIC-COOKIE-1"


def LastLine(text: str) -> str:
    lines = [line for line in text.strip().splitlines() if line.strip()]
    return Shown(lines[-1][:300]) if lines else "no output"


# How long a child asked to end (SIGTERM) may take to clean up before it is killed.
StopGraceSeconds = 10


def StopGroups(children: Sequence[subprocess.Popen]) -> None:
    """Ends the children's process groups: politely, all at once, so that each cleans up
    (valgrind removes its FIFOs), then for certain those still there after the grace period."""
    # One already reaped is left alone: its number may belong to another process by now.
    children = [child for child in children if child.poll() is None]
    for child in children:
        try:
            os.killpg(child.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    deadline = time.monotonic() + StopGraceSeconds
    for child in children:
        try:
            child.wait(timeout=max(0.0, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            try:
                os.killpg(child.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            child.wait()


# What ends a script through its cleanup: Ctrl-C and the stops files.Main handles.
_StopNumbers = (signal.SIGINT,) + StopSignals


def _OpenStops(then: Optional[Callable[[], None]]) -> Callable[[], None]:
    def prepare() -> None:
        signal.pthread_sigmask(signal.SIG_UNBLOCK, _StopNumbers)
        if then:
            then()

    return prepare


def StartChild(children: List[subprocess.Popen], command: List[str],
               preexec: Optional[Callable[[], None]] = None, **options: Any) -> subprocess.Popen:
    """subprocess.Popen, the child added to children before a stop can end the script: stops
    are held back while it starts (a child started as the stop came would be left running),
    and the child itself starts with them open."""
    previous = signal.pthread_sigmask(signal.SIG_BLOCK, _StopNumbers)
    try:
        child = subprocess.Popen(command, preexec_fn=_OpenStops(preexec), **options)
        children.append(child)
        return child
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, previous)


def ReadBounded(f: IO[bytes], limit: int) -> bytes:
    f.seek(0)
    return f.read(limit + 1)


def RunChild(command: List[str], **options: Any) -> Tuple[int, bytes, bytes]:
    """subprocess.run in a process group of its own, so that when the report is stopped the
    child goes too, with everything it started. Its output goes to files without a name,
    of which only a bounded part is read back."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        children: List[subprocess.Popen] = []
        try:
            child = StartChild(children, command, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                               start_new_session=True, **options)
            child.wait()
        except BaseException:
            StopGroups(children)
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


def XauthorityEntry(cookie: bytes) -> bytes:
    """One entry of an Xauthority file for any display of any address: the family, then the
    address, the display number, the protocol name and the cookie, each after its length
    (all big-endian 16-bit). The display is not known until the server has chosen it."""
    fields = [b"", b"", CookieName, cookie]
    return struct.pack(">H", FamilyWild) + b"".join(struct.pack(">H", len(f)) + f for f in fields)


def WriteXauthority(path: str, cookie: bytes) -> None:
    """A new file that only its owner may read."""
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600)
    try:
        os.fchmod(fd, 0o600)
        entry = XauthorityEntry(cookie)
        if os.write(fd, entry) != len(entry):
            Fail("{}: could not write the X server's cookie".format(Shown(path)))
    finally:
        os.close(fd)


class XServer:
    """Xvfb on a free display, for as long as the `with` lasts, open only to clients that hold
    a fresh cookie, kept in a private temporary folder. Started here rather than through
    xvfb-run, so that a stopped report leaves neither the server nor its files."""

    def __init__(self) -> None:
        self.children: List[subprocess.Popen] = []
        self.pipe = -1
        self.display = ""
        self.folder = ""
        self.authority = ""

    def __enter__(self) -> "XServer":
        try:
            self.folder = tempfile.mkdtemp(prefix="voxelbench-report-x-")
            self.authority = os.path.join(self.folder, "Xauthority")
            WriteXauthority(self.authority, secrets.token_bytes(16))
            self._Start()
            self.display = ":" + self._ReadNumber()
        except BaseException:
            self.__exit__()
            raise
        return self

    def Environment(self) -> Dict[str, str]:
        """What a client of this server needs in its environment."""
        return {"DISPLAY": self.display, "XAUTHORITY": self.authority}

    def _Start(self) -> None:
        read, write = os.pipe()
        try:
            StartChild(self.children,
                       ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x720x24", "-nolisten", "tcp",
                        "-auth", self.authority],
                       _EndWithParent, pass_fds=(write,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, start_new_session=True)
        except BaseException as error:
            os.close(read)
            if isinstance(error, FileNotFoundError):
                Fail("Xvfb is not installed (scripts/deps base installs it)")
            raise
        finally:
            os.close(write)
        # Kept open while the server runs: it writes its number and the line feed apart.
        self.pipe = read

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
        try:
            StopGroups(self.children)
            self.children = []
        finally:
            if self.pipe >= 0:
                os.close(self.pipe)
                self.pipe = -1
            if self.folder:
                shutil.rmtree(self.folder, ignore_errors=True)
                self.folder = ""
