"""What the scripts read and write, kept from being turned against their user: inputs are
regular files of bounded size, outputs are written whole beside their final name and never
over an input, and every refusal is one line naming the file (and line) it is about.
"""

import os
import signal
import stat
import sys
import tempfile

# Far above any report the program or the benchmark writes, far below what a mistake costs.
ReadLimitBytes = 64 << 20

_program = "voxelbench"


def Fail(message):
    """Ends the script with one line on standard error and exit code 1."""
    raise SystemExit("{}: {}".format(_program, message))


def Shown(path):
    """A path as one printable line: control characters and undecodable bytes escaped."""
    text = os.fsdecode(path) if isinstance(path, bytes) else str(path)
    out = []
    for c in text:
        if 0xDC80 <= ord(c) <= 0xDCFF:  # a byte that was not UTF-8 (surrogateescape)
            out.append("\\x{:02x}".format(ord(c) - 0xDC00))
        elif c.isprintable():
            out.append(c)
        else:
            out.append(c.encode("unicode_escape").decode("ascii"))
    return "".join(out)


def _Stopped(number, frame):
    # Raised in the main thread, so every `with` and `finally` runs: temporary folders go.
    raise SystemExit("{}: stopped by signal {}".format(_program, number))


def Main(program, function, argv):
    """Runs function(argv) as the script `program`: signals end it through its cleanup, and
    whatever goes wrong ends with one line, never a traceback."""
    global _program
    _program = program
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, _Stopped)
    try:
        function(argv)
    except KeyboardInterrupt:
        sys.stderr.write("{}: interrupted\n".format(program))
        sys.exit(130)
    except BrokenPipeError:
        sys.exit(1)
    except OSError as error:
        where = ": " + Shown(error.filename) if error.filename else ""
        sys.stderr.write("{}: {}{}\n".format(program, error.strerror or error, where))
        sys.exit(1)
    except SystemExit:
        raise
    except Exception as error:  # a fault of ours: still one line
        sys.stderr.write("{}: internal error: {}: {}\n".format(program, type(error).__name__, error))
        sys.exit(3)


def ReadRegularFile(path, limit=ReadLimitBytes):
    """The bytes of a regular file of at most limit bytes. Opened without blocking, so a FIFO
    or a device is refused instead of read."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY | getattr(os, "O_CLOEXEC", 0))
    except FileNotFoundError:
        Fail("{}: no such file".format(Shown(path)))
    except IsADirectoryError:
        Fail("{}: a folder, not a file".format(Shown(path)))
    except OSError as error:
        Fail("{}: cannot open: {}".format(Shown(path), error.strerror))
    try:
        info = os.fstat(fd)
        if stat.S_ISDIR(info.st_mode):
            Fail("{}: a folder, not a file".format(Shown(path)))
        if not stat.S_ISREG(info.st_mode):
            Fail("{}: not a regular file".format(Shown(path)))
        if info.st_size > limit:
            Fail("{}: larger than {} MiB".format(Shown(path), limit >> 20))
        chunks, size = [], 0
        while size <= limit:
            chunk = os.read(fd, min(1 << 20, limit + 1 - size))
            if not chunk:
                break
            chunks.append(chunk)
            size += len(chunk)
        if size > limit:
            Fail("{}: larger than {} MiB".format(Shown(path), limit >> 20))
        return b"".join(chunks)
    finally:
        os.close(fd)


def ReadText(path, limit=ReadLimitBytes):
    """A regular file's text as lines; invalid UTF-8 is refused with its line number."""
    data = ReadRegularFile(path, limit)
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as error:
        line = data[: error.start].count(b"\n") + 1
        Fail("{}:{}: not UTF-8 text".format(Shown(path), line))
    return text.splitlines()


def SameFile(a, b):
    try:
        return os.path.samefile(a, b)
    except OSError:
        return False


def WriteWhole(path, data, inputs=()):
    """Writes data to path whole or not at all: into a new file beside it, then renamed over
    it, so a link at path is replaced rather than followed. Refuses to replace an input."""
    for source in inputs:
        if SameFile(path, source):
            Fail("{}: is one of the inputs; name another output".format(Shown(path)))
    folder = os.path.dirname(os.path.abspath(path))
    try:
        if stat.S_ISDIR(os.stat(path).st_mode):
            Fail("{}: a folder; name a file to write".format(Shown(path)))
    except FileNotFoundError:
        pass
    if not os.path.isdir(folder):
        Fail("{}: its folder does not exist".format(Shown(path)))
    fd, temporary = tempfile.mkstemp(prefix=".voxelbench-", suffix=".part", dir=folder)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode("utf-8"))
        os.chmod(temporary, 0o666 & ~_Umask())
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise


def _Umask():
    mask = os.umask(0o22)
    os.umask(mask)
    return mask
