"""The report's output folder: one it creates, or one that holds its own earlier output
(the marker file lists what it wrote). A run deletes only files named in the marker, and
only regular files at the places it writes; a link or another kind of file there is refused.
"""

import os
import stat
from typing import List, Sequence, Union

from files import Fail, ReadRegularFile, Shown, SizeLimitText, WriteWhole

Marker = ".voxelbench-report"
MarkerTitle = "# scripts/report wrote these files here; it deletes them before its next run."
# A marker lists a few dozen names; anything far larger is not one the report wrote.
MarkerLimitBytes = 1 << 20
Subfolders = ("data", "profiles")


def Kind(path: str) -> str:
    """'missing', 'link', 'folder', 'file' or 'other', without following a link."""
    try:
        mode = os.lstat(path).st_mode
    except FileNotFoundError:
        return "missing"
    if stat.S_ISLNK(mode):
        return "link"
    if stat.S_ISDIR(mode):
        return "folder"
    return "file" if stat.S_ISREG(mode) else "other"


KindNames = {"link": "a link", "folder": "a folder", "other": "not a regular file"}


def PlainName(entry: str) -> bool:
    """Whether a marker line names a file in this folder or one of its subfolders."""
    parts = entry.split("/")
    if len(parts) > 2 or (len(parts) == 2 and parts[0] not in Subfolders):
        return False
    return all(part not in ("", ".", "..") and part.isprintable() for part in parts)


def MarkerEntries(folder: str) -> List[str]:
    """The names an earlier run's marker lists, read within its size limit."""
    path = os.path.join(folder, Marker)
    # Decoded leniently: a line it cannot read names nothing the report deletes.
    text = ReadRegularFile(path, MarkerLimitBytes).decode("utf-8", "replace")
    return [line for line in text.splitlines() if not line.startswith("#")]


def Check(path: str) -> str:
    """Refuses, before anything runs, a folder the report may not write into."""
    kind = Kind(path)
    if kind == "link":
        Fail("{}: a link; name a folder of its own for the report".format(Shown(path)))
    if kind in ("file", "other"):
        Fail("{}: not a folder".format(Shown(path)))
    marked = kind == "folder" and Kind(os.path.join(path, Marker)) == "file"
    if kind == "folder" and not marked and os.listdir(path):
        Fail("{}: holds files that scripts/report did not write (no {}); name a new or empty folder".format(
            Shown(path), Marker))
    for name in Subfolders:
        sub = os.path.join(path, name)
        if Kind(sub) not in ("missing", "folder"):
            Fail("{}: a {} where the report keeps its {} folder".format(Shown(sub), Kind(sub), name))
    if marked:
        marker = os.path.join(path, Marker)
        if os.lstat(marker).st_size > MarkerLimitBytes:
            Fail("{}: larger than {}; not a list scripts/report wrote".format(Shown(marker),
                                                                              SizeLimitText(MarkerLimitBytes)))
        for entry in MarkerEntries(path):
            place = os.path.join(path, entry)
            listed = PlainName(entry) and entry not in Subfolders and Kind(os.path.dirname(place)) == "folder"
            if listed and Kind(place) in KindNames:
                Fail("{}: {} where the report writes its {}; remove it or name another folder".format(
                    Shown(place), KindNames[Kind(place)], Shown(entry)))
    return kind


class OutputFolder:
    def __init__(self, path: str) -> None:
        self.path = os.path.abspath(path)
        self.written: List[str] = []
        if Check(self.path) == "missing":
            os.makedirs(os.path.dirname(self.path), exist_ok=True)
            os.mkdir(self.path)
        elif Kind(self.Path(Marker)) == "file":
            self.RemoveEarlierOutput()
        for name in Subfolders:
            if Kind(self.Path(name)) == "missing":
                os.mkdir(self.Path(name))
        self.SaveMarker()

    def Path(self, relative: str) -> str:
        return os.path.join(self.path, relative)

    def RemoveEarlierOutput(self) -> None:
        for entry in MarkerEntries(self.path):
            path = self.Path(entry)
            parent = os.path.dirname(entry)
            if PlainName(entry) and (not parent or Kind(self.Path(parent)) == "folder") and Kind(path) == "file":
                os.unlink(path)

    def SaveMarker(self) -> None:
        WriteWhole(self.Path(Marker), "\n".join([MarkerTitle] + self.written) + "\n")

    def Write(self, relative: str, data: Union[str, bytes], inputs: Sequence[str] = ()) -> str:
        """Writes a file the report owns; the marker names it before it exists."""
        if not PlainName(relative):
            raise ValueError("not a name the report writes: " + relative)
        if relative not in self.written:
            self.written.append(relative)
            self.SaveMarker()
        path = self.Path(relative)
        WriteWhole(path, data, inputs)
        return path
