"""What the scripts read and write, kept from being turned against their user: inputs are
regular files of bounded size, outputs are written whole beside their final name and replace
only a regular file that is not an input, and every refusal is one line naming the file.
"""

import errno
import os
import signal
import stat
import sys
import tempfile
from typing import Callable, Iterable, List, NoReturn, Optional, Sequence, Union

AnyPath = Union[str, bytes]

# Far above any report the program or the benchmark writes, far below what a mistake costs.
READ_LIMIT_BYTES = 64 << 20

# Exit codes: 1 for a refusal or a failed write, 3 when standard output is gone.
CLOSED_OUTPUT_CODE = 3

_program = "voxelbench"


class Refused(SystemExit):
    """A refusal or a failure of what was asked, as fail raises it: a step that may fail
    without ending the script (the report's simulated counts) catches this, never a stop."""

    def __init__(self, message: str) -> None:
        super().__init__("{}: {}".format(_program, message))
        self.message = message


def fail(message: str) -> NoReturn:
    """Ends the script with one line on standard error and exit code 1."""
    raise Refused(printable(message))


def printable(path: object) -> str:
    """Text from outside as one printable line: control characters, line and paragraph
    separators and undecodable bytes escaped. Every line a script prints passes through it;
    its own output passes unchanged, so text escaped once is not escaped again."""
    text = os.fsdecode(path) if isinstance(path, bytes) else str(path)
    if text.isprintable():
        return text
    out = []
    for c in text:
        if 0xDC80 <= ord(c) <= 0xDCFF:  # a byte that was not UTF-8 (surrogateescape)
            out.append("\\x{:02x}".format(ord(c) - 0xDC00))
        elif c.isprintable():
            out.append(c)
        else:
            out.append(c.encode("unicode_escape").decode("ascii"))
    return "".join(out)


def size_limit_text(limit: int) -> str:
    """A read limit as the refusal names it: whole MiB or KiB where it is one."""
    for unit, factor in (("MiB", 1 << 20), ("KiB", 1 << 10)):
        if limit >= factor and limit % factor == 0:
            return "{} {}".format(limit // factor, unit)
    return "{} bytes".format(limit)


class _ClosedOutput(Exception):
    """Standard output is closed or its reader has gone."""


def shown_lines(lines: Iterable[str]) -> str:
    """Lines as a script prints them: each escaped, each ended with a line feed."""
    return "".join(printable(line) + "\n" for line in lines)


def write_out(lines: Iterable[str]) -> None:
    """Writes lines to standard output, each escaped (printable) and ended, and flushes them; a
    closed output ends the script quietly."""
    if sys.stdout is None:
        raise _ClosedOutput()
    try:
        sys.stdout.write(shown_lines(lines))
        sys.stdout.flush()
    except BrokenPipeError:
        raise _ClosedOutput()
    except OSError as error:
        if error.errno in (errno.EBADF, errno.EPIPE):
            raise _ClosedOutput()
        fail("standard output: {}".format(error.strerror))


def _quiet_exit(code: int) -> NoReturn:
    # Whatever is still buffered for the closed output goes nowhere, without a word at exit.
    try:
        dev_null = os.open(os.devnull, os.O_WRONLY)
        if dev_null != 1:
            os.dup2(dev_null, 1)
            os.close(dev_null)
    except OSError:
        pass
    sys.exit(code)


def _stopped(number: int, frame: object) -> NoReturn:
    # Raised in the main thread, so every `with` and `finally` runs: temporary folders go.
    raise SystemExit("{}: stopped by signal {}".format(_program, number))


STOP_SIGNALS = (signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT)


def main(program: str, function: Callable[[List[str]], None], argv: List[str]) -> None:
    """Runs function(argv) as the script `program`: signals end it through its cleanup, and
    whatever goes wrong ends with one line, never a traceback."""
    global _program
    _program = program
    for number in STOP_SIGNALS:
        signal.signal(number, _stopped)
    try:
        function(argv)
    except KeyboardInterrupt:
        say("interrupted")
        sys.exit(130)
    except _ClosedOutput:
        _quiet_exit(CLOSED_OUTPUT_CODE)
    except BrokenPipeError:
        _quiet_exit(CLOSED_OUTPUT_CODE)
    except OSError as error:
        where = ": " + str(error.filename) if error.filename else ""
        say("{}{}".format(error.strerror or error, where))
        sys.exit(1)
    except SystemExit:
        raise
    except Exception as error:  # a fault of ours: still one line
        say("internal error: {}: {}".format(type(error).__name__, error))
        sys.exit(3)


def say(message: str) -> None:
    """One line on standard error, after the script's name, escaped as every line is."""
    sys.stderr.write(shown_lines(["{}: {}".format(_program, message)]))
    sys.stderr.flush()


def _check_regular(path: AnyPath, info: os.stat_result) -> None:
    if stat.S_ISDIR(info.st_mode):
        fail("{}: a folder, not a file".format(printable(path)))
    if not stat.S_ISREG(info.st_mode):
        fail("{}: not a regular file".format(printable(path)))


def read_regular_file(path: AnyPath, limit: int = READ_LIMIT_BYTES) -> bytes:
    """The bytes of a regular file of at most limit bytes. Looked at before it is opened, so
    a FIFO or a device is refused without being opened (which would release a FIFO's waiting
    writer); opened without blocking, and looked at again, in case it was swapped between."""
    try:
        _check_regular(path, os.stat(path))
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY | getattr(os, "O_CLOEXEC", 0))
    except FileNotFoundError:
        fail("{}: no such file".format(printable(path)))
    except IsADirectoryError:
        fail("{}: a folder, not a file".format(printable(path)))
    except OSError as error:
        fail("{}: cannot open: {}".format(printable(path), error.strerror))
    try:
        info = os.fstat(fd)
        _check_regular(path, info)
        if info.st_size > limit:
            fail("{}: larger than {}".format(printable(path), size_limit_text(limit)))
        chunks, size = [], 0
        while size <= limit:
            chunk = os.read(fd, min(1 << 20, limit + 1 - size))
            if not chunk:
                break
            chunks.append(chunk)
            size += len(chunk)
        if size > limit:
            fail("{}: larger than {}".format(printable(path), size_limit_text(limit)))
        return b"".join(chunks)
    finally:
        os.close(fd)


def decode_text(path: AnyPath, data: bytes) -> str:
    """A file's bytes as text; invalid UTF-8 is refused with its line number."""
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError as error:
        line = data[: error.start].count(b"\n") + 1
        fail("{}:{}: not UTF-8 text".format(printable(path), line))


def read_text(path: AnyPath, limit: int = READ_LIMIT_BYTES) -> List[str]:
    """A regular file's text as lines; invalid UTF-8 is refused with its line number."""
    return decode_text(path, read_regular_file(path, limit)).splitlines()


def same_file(a: AnyPath, b: AnyPath) -> bool:
    try:
        return os.path.samefile(a, b)
    except OSError:
        return False


def output_refusal(path: AnyPath, inputs: Iterable[AnyPath] = ()) -> Optional[str]:
    """Why path may not be written, or None: only a new name or a regular file that is not an
    input may be; a link, a folder, a device, a FIFO or a socket is left as it is."""
    name = os.fsdecode(path)
    if not name:
        return "an empty name; name a file to write"
    if name.endswith(os.sep) or os.path.basename(name) in (".", ".."):
        return "names a folder; name a file to write"
    for source in inputs:
        if same_file(path, source):
            return "is one of the inputs; name another output"
    try:
        mode = os.lstat(path).st_mode
    except FileNotFoundError:
        mode = None
    except OSError as error:
        return "cannot be checked: {}".format(error.strerror)
    if mode is not None:
        if stat.S_ISLNK(mode):
            return "a link; name a new file or a regular file to replace"
        if stat.S_ISDIR(mode):
            return "a folder; name a file to write"
        if not stat.S_ISREG(mode):
            return "not a regular file; name a new file or a regular file to replace"
    if not os.path.isdir(os.path.dirname(os.path.abspath(path))):
        return "its folder does not exist"
    return None


def check_output(path: AnyPath, inputs: Sequence[AnyPath] = ()) -> None:
    """Refuses, with one line, an output write_whole would not write."""
    refusal = output_refusal(path, inputs)
    if refusal:
        fail("{}: {}".format(printable(path) if path else "''", refusal))


def write_whole(path: AnyPath, data: Union[str, bytes], inputs: Sequence[AnyPath] = ()) -> None:
    """Writes data to path whole or not at all: into a new file beside it, then renamed over
    it. Only a new name or a regular file that is not an input is replaced."""
    check_output(path, inputs)
    folder = os.path.dirname(os.path.abspath(path))
    fd, temporary = tempfile.mkstemp(prefix=".voxelbench-", suffix=".part", dir=folder)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode("utf-8"))
        os.chmod(temporary, 0o666 & ~_umask())
        # Checked again just before the rename: what stands there now is what gets replaced.
        check_output(path, inputs)
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise


def _umask() -> int:
    mask = os.umask(0o22)
    os.umask(mask)
    return mask
