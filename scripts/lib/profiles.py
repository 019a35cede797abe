"""The program's profiling reports as the charts read them: the whole-millisecond report, the
detail report beside it when there is one, and each file's label. A long report is thinned
as it is read, to each bucket's fastest and slowest frame, so a chart stays small.
"""

import math
import os
from pathlib import Path
import re
from typing import Callable, Iterator, List, Optional, Sequence, Set, Tuple

from files import decode_text, fail, read_regular_file, printable

SCENE_NAMES = {"1": "small", "2": "medium", "3": "large"}

# A name already taken when the report was written gets a number after the date (_2, _3, ...).
PROGRAM_NAME = re.compile(
    r"profiling_logic_([A-Za-z0-9-]+)_scene_([0-9]+)_samples_([0-9]+)_"
    r"([0-9]{4})_([0-9]{2})_([0-9]{2})_([0-9]{2})_([0-9]{2})_([0-9]{2})(?:_([0-9]+))?(_detail)?\.csv$"
)
DETAIL_SUFFIX = "_detail.csv"
DETAIL_COLUMNS = ["frame", "logic", "update_us", "frame_us"]

# A line is drawn from at most twice this many points: each bucket's minimum and maximum.
MAX_BUCKETS = 1500
# Beyond this a frame number or a time is no frame of the program's.
MAX_DIGITS = 12
# Lines are parsed this many bytes at a time; each piece ends at a line break.
CHUNK_BYTES = 1 << 20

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

    def add(self, frames: Sequence[int], values: Sequence[float]) -> None:
        self.frames.extend(frames)
        self.values.extend(values)
        self.count += len(values)
        done = self._emit(final=False)
        del self.frames[:done]
        del self.values[:done]

    def finish(self) -> List[Point]:
        self._emit(final=True)
        self.frames, self.values = [], []
        return self.points

    def _emit(self, final: bool) -> int:
        at, size, count = 0, self.size, len(self.values)
        while count - at >= size or (final and at < count):
            bucket = self.values[at : at + size]
            low, high = bucket.index(min(bucket)), bucket.index(max(bucket))
            for k in sorted({low, high}):
                self.points.append((self.frames[at + k], bucket[k]))
            at += size
        return at


def bucket_size(lines: int) -> int:
    """Points per bucket for a file of this many lines: 1 until a line would pass MaxBuckets."""
    return max(1, -(-lines // MAX_BUCKETS))


class Profile:
    """One report: frames as (frame, milliseconds); with a detail report, update times too.
    frameCount is the report's own count; frames holds what is drawn (all of them when they
    are few, else each bucket's extremes)."""

    def __init__(self, path: str) -> None:
        self.path = path
        self.logic: Optional[str] = None
        self.scene: Optional[str] = None
        self.date: Optional[str] = None
        match = PROGRAM_NAME.match(os.path.basename(path))
        if match:
            self.logic, self.scene = match.group(1), match.group(2)
            self.date = "{}-{}-{} {}:{}:{}".format(*match.group(4, 5, 6, 7, 8, 9))
            if match.group(10):
                self.date += " report " + match.group(10)
        self.frames: List[Point] = []
        self.updates: Optional[List[Point]] = None
        self.frame_count = 0
        self.detail_path: Optional[str] = None
        self.label: Optional[str] = None

    def base(self) -> str:
        if self.scene is None:
            stem = os.path.splitext(os.path.basename(self.path))[0]
            stem = stem[: -len("_detail")] if stem.endswith("_detail") else stem
            return printable(stem) + (", " + self.logic if self.logic else "")
        return "{}, {} scene".format(self.logic, SCENE_NAMES.get(self.scene, "scene " + self.scene))

    def inputs(self) -> List[str]:
        return [p for p in (self.path, self.detail_path) if p]

    def is_thinned(self) -> bool:
        return len(self.frames) < self.frame_count


def detail_beside(path: str) -> str:
    """The detail report's name for a profiling report: the name without .csv, then _detail.csv."""
    stem = path[:-4] if path.endswith(".csv") else path
    return stem + DETAIL_SUFFIX


def first_line(data: bytes) -> bytes:
    return data.split(b"\n", 1)[0].lstrip(b"\xef\xbb\xbf").rstrip(b"\r")


def read_profile(path: str) -> Profile:
    """A report named on the command line; a detail report beside it is read in its place's
    stead for the frames and adds the update times."""
    profile = Profile(path)
    data = read_regular_file(path)
    decode_text(path, data)
    if first_line(data).startswith(b"frame,"):
        profile.detail_path, profile.path = path, path
        read_detail(profile, data)
    else:
        profile.frames, profile.frame_count = read_milliseconds(path, data)
        beside = detail_beside(path)
        if not path.endswith(DETAIL_SUFFIX) and os.path.lexists(beside):
            profile.detail_path = beside
            detail = read_regular_file(beside)
            decode_text(beside, detail)
            read_detail(profile, detail)
    if not profile.frames:
        fail("{}: no frames".format(printable(profile.detail_path or path)))
    return profile


def chunks(data: bytes, start: int = 0) -> Iterator[Tuple[int, bytes]]:
    """(first line's number, bytes) pieces of whole lines, about ChunkBytes each."""
    line = 1 + data.count(b"\n", 0, start)
    while start < len(data):
        end = data.find(b"\n", min(start + CHUNK_BYTES, len(data)))
        end = len(data) if end < 0 else end + 1
        piece = data[start:end]
        yield line, piece
        line += piece.count(b"\n")
        start = end


def line_text(line: bytes) -> str:
    return printable(line.decode("utf-8", "replace")[:40])


def whole_number(path: str, number: int, line: bytes, what: str) -> int:
    text = line.strip()
    if not text.isdigit():
        fail("{}:{}: {}: {}".format(printable(path), number, what, line_text(text)))
    if len(text) > MAX_DIGITS:
        fail("{}:{}: {}: more than {} digits".format(printable(path), number, what, MAX_DIGITS))
    return int(text)


def read_milliseconds(path: str, data: bytes) -> Tuple[List[Point], int]:
    """The report the program has always written: whole milliseconds, one frame a line,
    numbered from 0 as the detail report numbers them. Gives the points to draw and the count."""
    thinned = Thinned(bucket_size(data.count(b"\n") + 1))
    for first, piece in chunks(data):
        values = _clean_milliseconds(piece)
        if values is None:
            values = []
            for k, line in enumerate(piece.split(b"\n")):
                if line.strip():
                    values.append(whole_number(path, first + k, line, "not a whole number of milliseconds"))
        thinned.add(range(thinned.count, thinned.count + len(values)), values)
    return thinned.finish(), thinned.count


def _clean_milliseconds(piece: bytes) -> Optional[List[int]]:
    """The numbers of a piece holding only digits and line breaks, read at C speed; None
    when it holds anything else, for the line-by-line reading to name the line."""
    if piece.translate(None, b"0123456789\r\n"):
        return None
    numbers = piece.split()
    if numbers and max(map(len, numbers)) > MAX_DIGITS:
        return None
    return list(map(int, numbers))


def read_detail(profile: Profile, data: bytes) -> None:
    """frame,logic,update_us,render_us,gpu_us,frame_us,culled: the columns drawn are found by name."""
    path = profile.detail_path
    first = first_line(data).decode("utf-8")
    header = [name.strip() for name in first.split(",")] if data else []
    missing = [name for name in DETAIL_COLUMNS if name not in header]
    if missing:
        fail("{}:1: not a detail report header (no {})".format(printable(path), ", ".join(missing)))
    at = {name: header.index(name) for name in DETAIL_COLUMNS}
    size = bucket_size(data.count(b"\n"))
    frames, updates, logics = Thinned(size), Thinned(size), set()
    body_start = data.find(b"\n") + 1 if b"\n" in data else len(data)
    for number, piece in chunks(data, body_start):
        rows = _clean_detail(piece, len(header), at)
        if rows is None:
            rows = [_detail_row(path, number + k, line, len(header), at)
                    for k, line in enumerate(piece.split(b"\n")) if line.strip()]
            rows = [list(column) for column in zip(*rows)] if rows else [[], [], [], []]
        numbers, update, whole, names = rows
        frames.add(numbers, [t / 1000.0 for t in whole])
        updates.add(numbers, [t / 1000.0 for t in update])
        logics.update(names)
    profile.frames, profile.updates = frames.finish(), updates.finish()
    profile.frame_count = frames.count
    if profile.logic is None and len(logics) == 1:
        logic = logics.pop().decode("utf-8", "replace").strip()
        profile.logic = logic if re.fullmatch(r"[A-Za-z0-9-]+", logic) else None


def _clean_detail(piece: bytes, width: int, at: dict) -> Optional[list]:
    """[frames, update µs, frame µs, logics] of a piece whose every row is well formed, read
    a column at a time; None when any row is not, for _DetailRow to name it."""
    try:
        rows = [line.split(b",") for line in piece.split(b"\n") if line.strip()]
        if any(len(row) != width for row in rows):
            return None
        frame_cells = [row[at["frame"]].strip() for row in rows]
        if not all(map(bytes.isdigit, frame_cells)) or (frame_cells and max(map(len, frame_cells)) > MAX_DIGITS):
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
        return [list(map(int, frame_cells))] + columns + [set(row[at["logic"]] for row in rows)]
    except ValueError:
        return None


def _detail_row(path: str, number: int, line: bytes, width: int, at: dict) -> Tuple[int, float, float, bytes]:
    cells = line.split(b",")
    if len(cells) != width:
        fail("{}:{}: {} fields where the header has {}".format(printable(path), number, len(cells), width))
    frame = whole_number(path, number, cells[at["frame"]], "frame is not a whole number")
    update = microseconds(path, number, "update_us", cells[at["update_us"]])
    whole = microseconds(path, number, "frame_us", cells[at["frame_us"]])
    return frame, update, whole, cells[at["logic"]]


def microseconds(path: str, number: int, column: str, cell: bytes) -> float:
    try:
        value = float(cell) if cell.isascii() else math.nan
    except ValueError:
        value = math.nan
    if not math.isfinite(value):
        fail("{}:{}: {} is not a time in microseconds: {}".format(printable(path), number, column,
                                                                  line_text(cell.strip())))
    return max(value, 0.0)


def label_profiles(profiles: List[Profile]) -> None:
    """A distinct label for each report: the logic and scene, then the date when two share
    them, then the folder it is in, then its path."""
    folder: Callable[[Profile], str] = lambda p: printable(Path(os.path.abspath(p.path)).parent.name) + "/"
    stages: List[Callable[[Profile], Optional[str]]] = [
        lambda p: p.date,
        lambda p: ", ".join(x for x in (p.date, "in " + folder(p)) if x),
        lambda p: printable(p.path),
    ]
    for profile in profiles:
        profile.label = profile.base()
    for more in stages:
        counts: dict = {}
        for profile in profiles:
            counts[profile.label] = counts.get(profile.label, 0) + 1
        for profile in profiles:
            if counts[profile.label] > 1 and more(profile):
                profile.label = "{} ({})".format(profile.base(), more(profile))
    seen: Set[str] = set()
    for k, profile in enumerate(profiles):
        if profile.label in seen:
            profile.label += " #{}".format(k + 1)
        seen.add(profile.label)
