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
import subprocess
import tempfile
import time
from decimal import Decimal
from typing import IO, Any, Callable, Dict, List, Optional, Sequence, Tuple

from files import fail, READ_LIMIT_BYTES, printable, size_limit_text, STOP_SIGNALS

BenchRun = Dict[str, Any]

# How long an X server may take to say which display it took, on a loaded machine.
DISPLAY_DEADLINE_SECONDS = 60
# Of a child's standard error only the end is read: its last line is what a refusal quotes.
ERROR_TAIL_BYTES = 64 << 10


def last_line(text: str) -> str:
    lines = [line for line in text.strip().splitlines() if line.strip()]
    return printable(lines[-1][:300]) if lines else "no output"


# How long a child asked to end (SIGTERM) may take to clean up before it is killed.
STOP_GRACE_SECONDS = 10


def stop_groups(children: Sequence[subprocess.Popen]) -> None:
    """Ends the children's process groups: politely, all at once, so that each cleans up
    (valgrind removes its FIFOs), then for certain those still there after the grace period."""
    # One already reaped is left alone: its number may belong to another process by now.
    children = [child for child in children if child.poll() is None]
    for child in children:
        try:
            os.killpg(child.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    deadline = time.monotonic() + STOP_GRACE_SECONDS
    for child in children:
        try:
            child.wait(timeout=max(0.0, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            try:
                os.killpg(child.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            child.wait()


# What ends a script through its cleanup: Ctrl-C and the stops files.main handles.
_STOP_NUMBERS = (signal.SIGINT,) + STOP_SIGNALS


def _open_stops(then: Optional[Callable[[], None]]) -> Callable[[], None]:
    def prepare() -> None:
        signal.pthread_sigmask(signal.SIG_UNBLOCK, _STOP_NUMBERS)
        if then:
            then()

    return prepare


def hold_stops() -> None:
    """Keeps the stops from this thread: the kernel hands them to one that takes them."""
    signal.pthread_sigmask(signal.SIG_BLOCK, _STOP_NUMBERS)


def start_child(children: List[subprocess.Popen], command: List[str],
                preexec: Optional[Callable[[], None]] = None, **options: Any) -> subprocess.Popen:
    """subprocess.Popen, the child added to children before a stop can end the script: stops
    are held back while it starts (a child started as the stop came would be left running),
    and the child itself starts with them open."""
    previous = signal.pthread_sigmask(signal.SIG_BLOCK, _STOP_NUMBERS)
    try:
        child = subprocess.Popen(command, preexec_fn=_open_stops(preexec), **options)
        children.append(child)
        return child
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, previous)


def read_bounded(f: IO[bytes], limit: int) -> bytes:
    f.seek(0)
    return f.read(limit + 1)


def run_child(command: List[str], **options: Any) -> Tuple[int, bytes, bytes]:
    """subprocess.run in a process group of its own, so that when the report is stopped the
    child goes too, with everything it started. Its output goes to files without a name,
    of which only a bounded part is read back."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        children: List[subprocess.Popen] = []
        try:
            child = start_child(children, command, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                start_new_session=True, **options)
            child.wait()
        except BaseException:
            stop_groups(children)
            raise
        text = read_bounded(out, READ_LIMIT_BYTES)
        if len(text) > READ_LIMIT_BYTES:
            fail("{} wrote more than {}".format(printable(command[0]), size_limit_text(READ_LIMIT_BYTES)))
        err.seek(max(0, err.seek(0, os.SEEK_END) - ERROR_TAIL_BYTES))
        return child.returncode, text, err.read(ERROR_TAIL_BYTES)


class Bench:
    """voxelbench-bench and the variants it lists."""

    def __init__(self, path: str) -> None:
        self.path = path
        code, out, err = run_child([path, "--list"])
        names = out.decode("utf-8", "replace").split()
        if code != 0 or not names:
            fail("{} --list ended with {}: {}".format(printable(path), code, last_line(err.decode("utf-8", "replace"))))
        self.variants = names

    def run(self, arguments: List[str]) -> Tuple[bytes, BenchRun]:
        """The run's JSON text and the document read from it (floats kept as written)."""
        command = [self.path] + arguments + ["--json"]
        code, out, err = run_child(command)
        shown = "voxelbench-bench " + " ".join(arguments + ["--json"])
        if code != 0:
            fail("{} ended with {}: {}".format(shown, code, last_line(err.decode("utf-8", "replace"))))
        try:
            run = json.loads(out, parse_float=Decimal)
        except (ValueError, RecursionError) as error:
            fail("{} wrote no JSON document: {}".format(shown, str(error)[:200]))
        if not isinstance(run, dict) or not isinstance(run.get("results"), list):
            fail("{} wrote no benchmark result".format(shown))
        run["command"] = shown
        return out, run


def _end_with_parent() -> None:
    """In the child before exec: the kernel stops it should the report itself be killed."""
    try:
        import ctypes

        ctypes.CDLL(None, use_errno=True).prctl(1, int(signal.SIGTERM), 0, 0, 0)  # PR_SET_PDEATHSIG
    except (OSError, AttributeError):
        pass


def add_cookie(authority: str, display: str, cookie: str) -> None:
    """Adds the X server's cookie for display to the Xauthority file (made, owner-only, by
    xauth if it is not there yet)."""
    try:
        run = subprocess.run(["xauth", "-q", "-f", authority, "add", display, ".", cookie],
                             stdin=subprocess.DEVNULL, capture_output=True, timeout=DISPLAY_DEADLINE_SECONDS)
    except FileNotFoundError:
        fail("xauth is not installed (scripts/deps base installs it)")
    if run.returncode != 0:
        fail("xauth could not write the X server's cookie: {}".format(last_line(run.stderr.decode("utf-8", "replace"))))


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
            cookie = secrets.token_hex(16)
            # The server takes every cookie of its file, whatever display an entry names; a
            # client takes the one of its display, which is known only once the server runs.
            add_cookie(self.authority, ":0", cookie)
            self._start()
            self.display = ":" + self._read_number()
            add_cookie(self.authority, self.display, cookie)
        except BaseException:
            self.__exit__()
            raise
        return self

    def environment(self) -> Dict[str, str]:
        """What a client of this server needs in its environment."""
        return {"DISPLAY": self.display, "XAUTHORITY": self.authority}

    def _start(self) -> None:
        read, write = os.pipe()
        try:
            start_child(self.children,
                        ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x720x24", "-nolisten", "tcp",
                         "-auth", self.authority],
                        _end_with_parent, pass_fds=(write,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                        stderr=subprocess.DEVNULL, start_new_session=True)
        except BaseException as error:
            os.close(read)
            if isinstance(error, FileNotFoundError):
                fail("Xvfb is not installed (scripts/deps base installs it)")
            raise
        finally:
            os.close(write)
        # Kept open while the server runs: it writes its number and the line feed apart.
        self.pipe = read

    def _read_number(self) -> str:
        number, deadline = b"", time.monotonic() + DISPLAY_DEADLINE_SECONDS
        while not number.endswith(b"\n"):
            left = deadline - time.monotonic()
            ready = select.select([self.pipe], [], [], max(left, 0))[0] if left > 0 else []
            chunk = os.read(self.pipe, 16) if ready else b""
            if not chunk or len(number) > 16:
                fail("Xvfb did not start: no display number within {} s".format(DISPLAY_DEADLINE_SECONDS))
            number += chunk
        text = number.decode("ascii", "replace").strip()
        if not text.isdigit():
            fail("Xvfb did not start: it gave {!r} for its display".format(printable(text)))
        return text

    def __exit__(self, *error: object) -> None:
        try:
            stop_groups(self.children)
            self.children = []
        finally:
            if self.pipe >= 0:
                os.close(self.pipe)
                self.pipe = -1
            if self.folder:
                shutil.rmtree(self.folder, ignore_errors=True)
                self.folder = ""
