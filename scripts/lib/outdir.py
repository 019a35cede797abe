"""The report's output folder: one it creates, or one that holds its own earlier output
(the marker file lists what it wrote). A run deletes only files named in the marker, and
only regular files at the places it writes; a link or another kind of file there is refused.
"""

import os
import stat
from pathlib import Path
from typing import List, Sequence, Union

from files import fail, printable, read_regular_file, write_whole

MARKER = ".voxelbench-report"
MARKER_TITLE = "# scripts/report wrote these files here; it deletes them before its next run."
# A marker lists a few dozen names; anything far larger is not one the report wrote.
MARKER_LIMIT_BYTES = 1 << 20
SUBFOLDERS = ("data", "profiles")


def kind_of(path: Union[str, Path]) -> str:
    """'missing', 'link', 'folder', 'file' or 'other', without following a link."""
    try:
        mode = Path(path).lstat().st_mode
    except FileNotFoundError:
        return "missing"
    if stat.S_ISLNK(mode):
        return "link"
    if stat.S_ISDIR(mode):
        return "folder"
    return "file" if stat.S_ISREG(mode) else "other"


KIND_NAMES = {"link": "a link", "folder": "a folder", "other": "not a regular file"}


def plain_name(entry: str) -> bool:
    """Whether a marker line names a file in this folder or one of its subfolders."""
    parts = entry.split("/")
    if len(parts) > 2 or (len(parts) == 2 and parts[0] not in SUBFOLDERS):
        return False
    return all(part not in ("", ".", "..") and part.isprintable() for part in parts)


def marker_entries(folder: Union[str, Path]) -> List[str]:
    """The names an earlier run's marker lists, read within its size limit."""
    # Decoded leniently: a line it cannot read names nothing the report deletes.
    text = read_regular_file(str(Path(folder) / MARKER), MARKER_LIMIT_BYTES).decode("utf-8", "replace")
    return [line for line in text.splitlines() if not line.startswith("#")]


def check(path: str) -> str:
    """Refuses, before anything runs, a folder the report may not write into."""
    folder = Path(path)
    kind = kind_of(folder)
    if kind == "link":
        fail("{}: a link; name a folder of its own for the report".format(printable(path)))
    if kind in ("file", "other"):
        fail("{}: not a folder".format(printable(path)))
    marker = folder / MARKER
    marked = kind == "folder" and kind_of(marker) == "file"
    if kind == "folder" and not marked and any(folder.iterdir()):
        fail("{}: holds files that scripts/report did not write (no {}); name a new or empty folder".format(
            printable(path), MARKER))
    for name in SUBFOLDERS:
        sub = folder / name
        if kind_of(sub) not in ("missing", "folder"):
            fail("{}: a {} where the report keeps its {} folder".format(printable(sub), kind_of(sub), name))
    if marked:
        # Read within its limit: a larger one is refused by name, as no list the report wrote.
        for entry in marker_entries(folder):
            place = folder / entry
            listed = plain_name(entry) and entry not in SUBFOLDERS and kind_of(place.parent) == "folder"
            if listed and kind_of(place) in KIND_NAMES:
                fail("{}: {} where the report writes its {}; remove it or name another folder".format(
                    printable(place), KIND_NAMES[kind_of(place)], printable(entry)))
    return kind


class OutputFolder:
    def __init__(self, path: str) -> None:
        # Normalised as a shell would read it: "new/../r" needs no folder "new".
        self.path = Path(os.path.abspath(path))
        self.written: List[str] = []
        if check(str(self.path)) == "missing":
            self.path.parent.mkdir(parents=True, exist_ok=True)
            self.path.mkdir()
        elif kind_of(self.path / MARKER) == "file":
            self.remove_earlier_output()
        for name in SUBFOLDERS:
            if kind_of(self.path / name) == "missing":
                (self.path / name).mkdir()
        self.save_marker()

    def path_of(self, relative: str) -> str:
        return str(self.path / relative)

    def remove_earlier_output(self) -> None:
        for entry in marker_entries(self.path):
            place = self.path / entry
            if plain_name(entry) and kind_of(place.parent) == "folder" and kind_of(place) == "file":
                place.unlink()

    def save_marker(self) -> None:
        write_whole(self.path_of(MARKER), "\n".join([MARKER_TITLE] + self.written) + "\n")

    def write(self, relative: str, data: Union[str, bytes], inputs: Sequence[str] = ()) -> str:
        """Writes a file the report owns; the marker names it before it exists."""
        if not plain_name(relative):
            raise ValueError("not a name the report writes: " + relative)
        if relative not in self.written:
            self.written.append(relative)
            self.save_marker()
        path = self.path_of(relative)
        write_whole(path, data, inputs)
        return path
