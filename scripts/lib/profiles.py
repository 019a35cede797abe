"""The program's profiling reports as the charts read them: the whole-millisecond report, the
detail report beside it when there is one, and each file's label. A long report is thinned
as it is read, to each bucket's fastest and slowest frame, so a chart stays small.
"""

import math
import os
import re
from typing import Callable, Iterator, List, Optional, Sequence, Set, Tuple

from files import DecodeText, Fail, ReadRegularFile, Shown

SceneNames = {"1": "small", "2": "medium", "3": "large"}

# A name already taken when the report was written gets a number after the date (_2, _3, ...).
ProgramName = re.compile(
    r"profiling_logic_([A-Za-z0-9-]+)_scene_([0-9]+)_samples_([0-9]+)_"
    r"([0-9]{4})_([0-9]{2})_([0-9]{2})_([0-9]{2})_([0-9]{2})_([0-9]{2})(?:_([0-9]+))?(_detail)?\.csv$"
)
DetailSuffix = "_detail.csv"
DetailColumns = ["frame", "logic", "update_us", "frame_us"]

# A line is drawn from at most twice this many points: each bucket's minimum and maximum.
MaxBuckets = 1500
# Beyond this a frame number or a time is no frame of the program's.
MaxDigits = 12
# Lines are parsed this many bytes at a time; each piece ends at a line break.
ChunkBytes = 1 << 20

Point = Tuple[int, float]


class Thinned:
    """Points in frame order, reduced to the minimum and maximum of each run of `size`
    consecutive points (both in their own order), so a spike survives any thinning."""

    def __init__(self, size: int) -> None:
        self.size = max(1, size)
        self.points: List[Point] = []
        self.count = 0
        self.frames: List[int] = []
        self.values: List[float] = []

    def Add(self, frames: Sequence[int], values: Sequence[float]) -> None:
        self.frames.extend(frames)
        self.values.extend(values)
        self.count += len(values)
        done = self._Emit(final=False)
        del self.frames[:done]
        del self.values[:done]

    def Finish(self) -> List[Point]:
        self._Emit(final=True)
        self.frames, self.values = [], []
        return self.points

    def _Emit(self, final: bool) -> int:
        at, size, count = 0, self.size, len(self.values)
        while count - at >= size or (final and at < count):
            bucket = self.values[at : at + size]
            low, high = bucket.index(min(bucket)), bucket.index(max(bucket))
            for k in sorted({low, high}):
                self.points.append((self.frames[at + k], bucket[k]))
            at += size
        return at


def BucketSize(lines: int) -> int:
    """Points per bucket for a file of this many lines: 1 until a line would pass MaxBuckets."""
    return max(1, -(-lines // MaxBuckets))


class Profile:
    """One report: frames as (frame, milliseconds); with a detail report, update times too.
    frameCount is the report's own count; frames holds what is drawn (all of them when they
    are few, else each bucket's extremes)."""

    def __init__(self, path: str) -> None:
        self.path = path
        self.logic: Optional[str] = None
        self.scene: Optional[str] = None
        self.date: Optional[str] = None
        match = ProgramName.match(os.path.basename(path))
        if match:
            self.logic, self.scene = match.group(1), match.group(2)
            self.date = "{}-{}-{} {}:{}:{}".format(*match.group(4, 5, 6, 7, 8, 9))
            if match.group(10):
                self.date += " report " + match.group(10)
        self.frames: List[Point] = []
        self.updates: Optional[List[Point]] = None
        self.frameCount = 0
        self.detailPath: Optional[str] = None
        self.label: Optional[str] = None

    def Base(self) -> str:
        if self.scene is None:
            stem = os.path.splitext(os.path.basename(self.path))[0]
            stem = stem[: -len("_detail")] if stem.endswith("_detail") else stem
            return Shown(stem) + (", " + self.logic if self.logic else "")
        return "{}, {} scene".format(self.logic, SceneNames.get(self.scene, "scene " + self.scene))

    def Inputs(self) -> List[str]:
        return [p for p in (self.path, self.detailPath) if p]

    def Thinned(self) -> bool:
        return len(self.frames) < self.frameCount


def DetailBeside(path: str) -> str:
    """The detail report's name for a profiling report: the name without .csv, then _detail.csv."""
    stem = path[:-4] if path.endswith(".csv") else path
    return stem + DetailSuffix


def FirstLine(data: bytes) -> bytes:
    return data.split(b"\n", 1)[0].lstrip(b"\xef\xbb\xbf").rstrip(b"\r")


def ReadProfile(path: str) -> Profile:
    """A report named on the command line; a detail report beside it is read in its place's
    stead for the frames and adds the update times."""
    profile = Profile(path)
    data = ReadRegularFile(path)
    DecodeText(path, data)
    if FirstLine(data).startswith(b"frame,"):
        profile.detailPath, profile.path = path, path
        ReadDetail(profile, data)
    else:
        profile.frames, profile.frameCount = ReadMilliseconds(path, data)
        beside = DetailBeside(path)
        if not path.endswith(DetailSuffix) and os.path.lexists(beside):
            profile.detailPath = beside
            detail = ReadRegularFile(beside)
            DecodeText(beside, detail)
            ReadDetail(profile, detail)
    if not profile.frames:
        Fail("{}: no frames".format(Shown(profile.detailPath or path)))
    return profile


def Chunks(data: bytes, start: int = 0) -> Iterator[Tuple[int, bytes]]:
    """(first line's number, bytes) pieces of whole lines, about ChunkBytes each."""
    line = 1 + data.count(b"\n", 0, start)
    while start < len(data):
        end = data.find(b"\n", min(start + ChunkBytes, len(data)))
        end = len(data) if end < 0 else end + 1
        piece = data[start:end]
        yield line, piece
        line += piece.count(b"\n")
        start = end


def LineText(line: bytes) -> str:
    return Shown(line.decode("utf-8", "replace")[:40])


def WholeNumber(path: str, number: int, line: bytes, what: str) -> int:
    text = line.strip()
    if not text.isdigit():
        Fail("{}:{}: {}: {}".format(Shown(path), number, what, LineText(text)))
    if len(text) > MaxDigits:
        Fail("{}:{}: {}: more than {} digits".format(Shown(path), number, what, MaxDigits))
    return int(text)


def ReadMilliseconds(path: str, data: bytes) -> Tuple[List[Point], int]:
    """The report the program has always written: whole milliseconds, one frame a line,
    numbered from 0 as the detail report numbers them. Gives the points to draw and the count."""
    thinned = Thinned(BucketSize(data.count(b"\n") + 1))
    for first, piece in Chunks(data):
        values = _CleanMilliseconds(piece)
        if values is None:
            values = []
            for k, line in enumerate(piece.split(b"\n")):
                if line.strip():
                    values.append(WholeNumber(path, first + k, line, "not a whole number of milliseconds"))
        thinned.Add(range(thinned.count, thinned.count + len(values)), values)
    return thinned.Finish(), thinned.count


def _CleanMilliseconds(piece: bytes) -> Optional[List[int]]:
    """The numbers of a piece holding only digits and line breaks, read at C speed; None
    when it holds anything else, for the line-by-line reading to name the line."""
    if piece.translate(None, b"0123456789\r\n"):
        return None
    numbers = piece.split()
    if numbers and max(map(len, numbers)) > MaxDigits:
        return None
    return list(map(int, numbers))


def ReadDetail(profile: Profile, data: bytes) -> None:
    """frame,logic,update_us,render_us,gpu_us,frame_us,culled: the columns drawn are found by name."""
    path = profile.detailPath
    first = FirstLine(data).decode("utf-8")
    header = [name.strip() for name in first.split(",")] if data else []
    missing = [name for name in DetailColumns if name not in header]
    if missing:
        Fail("{}:1: not a detail report header (no {})".format(Shown(path), ", ".join(missing)))
    at = {name: header.index(name) for name in DetailColumns}
    size = BucketSize(data.count(b"\n"))
    frames, updates, logics = Thinned(size), Thinned(size), set()
    bodyStart = data.find(b"\n") + 1 if b"\n" in data else len(data)
    for number, piece in Chunks(data, bodyStart):
        rows = _CleanDetail(piece, len(header), at)
        if rows is None:
            rows = [_DetailRow(path, number + k, line, len(header), at)
                    for k, line in enumerate(piece.split(b"\n")) if line.strip()]
            rows = [list(column) for column in zip(*rows)] if rows else [[], [], [], []]
        numbers, update, whole, names = rows
        frames.Add(numbers, [t / 1000.0 for t in whole])
        updates.Add(numbers, [t / 1000.0 for t in update])
        logics.update(names)
    profile.frames, profile.updates = frames.Finish(), updates.Finish()
    profile.frameCount = frames.count
    if profile.logic is None and len(logics) == 1:
        logic = logics.pop().decode("utf-8", "replace").strip()
        profile.logic = logic if re.fullmatch(r"[A-Za-z0-9-]+", logic) else None


def _CleanDetail(piece: bytes, width: int, at: dict) -> Optional[list]:
    """[frames, update µs, frame µs, logics] of a piece whose every row is well formed, read
    a column at a time; None when any row is not, for _DetailRow to name it."""
    try:
        rows = [line.split(b",") for line in piece.split(b"\n") if line.strip()]
        if any(len(row) != width for row in rows):
            return None
        frameCells = [row[at["frame"]].strip() for row in rows]
        if not all(map(bytes.isdigit, frameCells)) or (frameCells and max(map(len, frameCells)) > MaxDigits):
            return None
        columns = []
        for name in ("update_us", "frame_us"):
            cells = [row[at[name]] for row in rows]
            if not all(cell.isascii() for cell in cells):
                return None
            values = list(map(float, cells))
            if not all(map(math.isfinite, values)):
                return None
            # A clock set back mid-frame gives a negative span; the program's own report counts it as 0.
            columns.append([v if v > 0.0 else 0.0 for v in values])
        return [list(map(int, frameCells))] + columns + [set(row[at["logic"]] for row in rows)]
    except ValueError:
        return None


def _DetailRow(path: str, number: int, line: bytes, width: int, at: dict) -> Tuple[int, float, float, bytes]:
    cells = line.split(b",")
    if len(cells) != width:
        Fail("{}:{}: {} fields where the header has {}".format(Shown(path), number, len(cells), width))
    frame = WholeNumber(path, number, cells[at["frame"]], "frame is not a whole number")
    update = Microseconds(path, number, "update_us", cells[at["update_us"]])
    whole = Microseconds(path, number, "frame_us", cells[at["frame_us"]])
    return frame, update, whole, cells[at["logic"]]


def Microseconds(path: str, number: int, column: str, cell: bytes) -> float:
    try:
        value = float(cell) if cell.isascii() else math.nan
    except ValueError:
        value = math.nan
    if not math.isfinite(value):
        Fail("{}:{}: {} is not a time in microseconds: {}".format(Shown(path), number, column,
                                                                  LineText(cell.strip())))
    return max(value, 0.0)


def Label(profiles: List[Profile]) -> None:
    """A distinct label for each report: the logic and scene, then the date when two share
    them, then the folder it is in, then its path."""
    folder: Callable[[Profile], str] = lambda p: Shown(os.path.basename(os.path.dirname(os.path.abspath(p.path)))) + "/"
    stages: List[Callable[[Profile], Optional[str]]] = [
        lambda p: p.date,
        lambda p: ", ".join(x for x in (p.date, "in " + folder(p)) if x),
        lambda p: Shown(p.path),
    ]
    for profile in profiles:
        profile.label = profile.Base()
    for more in stages:
        counts: dict = {}
        for profile in profiles:
            counts[profile.label] = counts.get(profile.label, 0) + 1
        for profile in profiles:
            if counts[profile.label] > 1 and more(profile):
                profile.label = "{} ({})".format(profile.Base(), more(profile))
    seen: Set[str] = set()
    for k, profile in enumerate(profiles):
        if profile.label in seen:
            profile.label += " #{}".format(k + 1)
        seen.add(profile.label)
