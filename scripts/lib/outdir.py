"""The report's output folder: one it creates, or one that holds its own earlier output
(the marker file lists what it wrote). A run deletes only files named in the marker, and
only regular files at the places it writes; a link or another kind of file is left alone.
"""

import os
import stat

from files import Fail, Shown, WriteWhole

Marker = ".voxelbench-report"
MarkerTitle = "# scripts/report wrote these files here; it deletes them before its next run."
Subfolders = ("data", "profiles")


def Kind(path):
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


def PlainName(entry):
    """Whether a marker line names a file in this folder or one of its subfolders."""
    parts = entry.split("/")
    if len(parts) > 2 or (len(parts) == 2 and parts[0] not in Subfolders):
        return False
    return all(part not in ("", ".", "..") and part.isprintable() for part in parts)


def Check(path):
    """Refuses, before anything runs, a folder the report may not write into."""
    kind = Kind(path)
    if kind == "link":
        Fail("{}: a link; name a folder of its own for the report".format(Shown(path)))
    if kind in ("file", "other"):
        Fail("{}: not a folder".format(Shown(path)))
    if kind == "folder" and Kind(os.path.join(path, Marker)) != "file" and os.listdir(path):
        Fail("{}: holds files that scripts/report did not write (no {}); name a new or empty folder".format(
            Shown(path), Marker))
    for name in Subfolders:
        sub = os.path.join(path, name)
        if Kind(sub) not in ("missing", "folder"):
            Fail("{}: a {} where the report keeps its {} folder".format(Shown(sub), Kind(sub), name))
    return kind


class OutputFolder:
    def __init__(self, path):
        self.path = os.path.abspath(path)
        self.written = []
        if Check(self.path) == "missing":
            os.makedirs(os.path.dirname(self.path), exist_ok=True)
            os.mkdir(self.path)
        elif Kind(self.Path(Marker)) == "file":
            self.RemoveEarlierOutput()
        for name in Subfolders:
            if Kind(self.Path(name)) == "missing":
                os.mkdir(self.Path(name))
        self.SaveMarker()

    def Path(self, relative):
        return os.path.join(self.path, relative)

    def RemoveEarlierOutput(self):
        with open(self.Path(Marker), encoding="utf-8", errors="replace") as f:
            entries = [line.rstrip("\n") for line in f if not line.startswith("#")]
        for entry in entries:
            path = self.Path(entry)
            parent = os.path.dirname(entry)
            if PlainName(entry) and (not parent or Kind(self.Path(parent)) == "folder") and Kind(path) == "file":
                os.unlink(path)

    def SaveMarker(self):
        WriteWhole(self.Path(Marker), "\n".join([MarkerTitle] + self.written) + "\n")

    def Write(self, relative, data, inputs=()):
        """Writes a file the report owns; the marker names it before it exists."""
        if not PlainName(relative):
            raise ValueError("not a name the report writes: " + relative)
        if relative not in self.written:
            self.written.append(relative)
            self.SaveMarker()
        path = self.Path(relative)
        WriteWhole(path, data, inputs)
        return path
