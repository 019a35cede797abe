"""The program's profiling reports as the charts read them: the whole-millisecond report, the
detail report beside it when there is one, and each file's label, colour and line style.
"""

import math
import os
import re

from files import Fail, ReadText, Shown

SceneNames = {"1": "small", "2": "medium", "3": "large"}
# A line style per logic, whatever order the files come in; other logics get dash-dot.
LogicDashes = {"ood": "1", "dod": "'.'", "pruned": "'-'"}
OtherDash = "'-.'"
SceneColours = {"1": "#1f77b4", "2": "#d62728", "3": "#2ca02c"}
OtherColours = ["#9467bd", "#ff7f0e", "#17becf", "#8c564b", "#e377c2", "#7f7f7f"]

ProgramName = re.compile(
    r"profiling_logic_([A-Za-z0-9-]+)_scene_([0-9]+)_samples_([0-9]+)_"
    r"([0-9]{4})_([0-9]{2})_([0-9]{2})_([0-9]{2})_([0-9]{2})_([0-9]{2})(_detail)?\.csv$"
)
DetailSuffix = "_detail.csv"
DetailColumns = ["frame", "logic", "update_us", "frame_us"]


class Profile:
    """One report: frames as (frame, milliseconds); with a detail report, update times too."""

    def __init__(self, path):
        self.path = path
        self.logic = self.scene = self.date = None
        match = ProgramName.match(os.path.basename(path))
        if match:
            self.logic, self.scene = match.group(1), match.group(2)
            self.date = "{}-{}-{} {}:{}:{}".format(*match.group(4, 5, 6, 7, 8, 9))
        self.frames = []
        self.updates = None
        self.detailPath = None
        self.label = None

    def Base(self):
        if self.scene is None:
            stem = os.path.splitext(os.path.basename(self.path))[0]
            stem = stem[: -len("_detail")] if stem.endswith("_detail") else stem
            return Shown(stem) + (", " + self.logic if self.logic else "")
        return "{}, {} scene".format(self.logic, SceneNames.get(self.scene, "scene " + self.scene))

    def Inputs(self):
        return [p for p in (self.path, self.detailPath) if p]


def DetailBeside(path):
    """The detail report's name for a profiling report: the name without .csv, then _detail.csv."""
    stem = path[:-4] if path.endswith(".csv") else path
    return stem + DetailSuffix


def ReadProfile(path):
    """A report named on the command line; a detail report beside it is read in its place's
    stead for the frames and adds the update times."""
    profile = Profile(path)
    lines = ReadText(path)
    if lines and lines[0].lstrip("\ufeff").startswith("frame,"):
        profile.detailPath, profile.path = path, path
        ReadDetail(profile, lines)
    else:
        profile.frames = ReadMilliseconds(path, lines)
        beside = DetailBeside(path)
        if not path.endswith(DetailSuffix) and os.path.lexists(beside):
            profile.detailPath = beside
            ReadDetail(profile, ReadText(beside))
    if not profile.frames:
        Fail("{}: no frames".format(Shown(profile.detailPath or path)))
    return profile


def ReadMilliseconds(path, lines):
    """The report the program has always written: whole milliseconds, one frame a line,
    numbered from 0 as the detail report numbers them."""
    frames = []
    for number, line in enumerate(lines, 1):
        line = line.strip()
        if not line:
            continue
        if not line.isascii() or not line.isdigit():
            Fail("{}:{}: not a whole number of milliseconds: {}".format(Shown(path), number, Shown(line[:40])))
        frames.append((len(frames), int(line)))
    return frames


def ReadDetail(profile, lines):
    """frame,logic,update_us,render_us,gpu_us,frame_us,culled: the columns drawn are found by name."""
    path = profile.detailPath
    header = [name.strip() for name in lines[0].lstrip("\ufeff").split(",")] if lines else []
    missing = [name for name in DetailColumns if name not in header]
    if missing:
        Fail("{}:1: not a detail report header (no {})".format(Shown(path), ", ".join(missing)))
    at = {name: header.index(name) for name in DetailColumns}
    frames, updates, logics = [], [], set()
    for number, line in enumerate(lines[1:], 2):
        if not line.strip():
            continue
        cells = [cell.strip() for cell in line.split(",")]
        if len(cells) != len(header):
            Fail("{}:{}: {} fields where the header has {}".format(Shown(path), number, len(cells), len(header)))
        frame = cells[at["frame"]]
        if not frame.isascii() or not frame.isdigit():
            Fail("{}:{}: frame is not a whole number: {}".format(Shown(path), number, Shown(frame[:40])))
        update = Microseconds(path, number, "update_us", cells[at["update_us"]])
        whole = Microseconds(path, number, "frame_us", cells[at["frame_us"]])
        frames.append((int(frame), whole / 1000.0))
        updates.append((int(frame), update / 1000.0))
        logics.add(cells[at["logic"]])
    profile.frames, profile.updates = frames, updates
    if profile.logic is None and len(logics) == 1:
        logic = logics.pop()
        profile.logic = logic if re.fullmatch(r"[A-Za-z0-9-]+", logic) else None


def Microseconds(path, number, column, text):
    try:
        value = float(text) if text.isascii() else math.nan
    except ValueError:
        value = math.nan
    if not math.isfinite(value):
        Fail("{}:{}: {} is not a time in microseconds: {}".format(Shown(path), number, column, Shown(text[:40])))
    # A clock set back mid-frame gives a negative span; the program's own report counts it as 0.
    return max(value, 0.0)


def Label(profiles):
    """A distinct label for each report: the logic and scene, then the date when two share
    them, then the folder it is in, then its path."""
    folder = lambda p: Shown(os.path.basename(os.path.dirname(os.path.abspath(p.path)))) + "/"
    stages = [
        lambda p: p.date,
        lambda p: ", ".join(x for x in (p.date, "in " + folder(p)) if x),
        lambda p: Shown(p.path),
    ]
    for profile in profiles:
        profile.label = profile.Base()
    for more in stages:
        for profile in profiles:
            same = [p for p in profiles if p.label == profile.label]
            if len(same) > 1:
                for p in same:
                    if more(p):
                        p.label = "{} ({})".format(p.Base(), more(p))
    for k, profile in enumerate(profiles):
        if any(p.label == profile.label for p in profiles[:k]):
            profile.label += " #{}".format(k + 1)


def Style(profiles):
    """gnuplot's colour and dash type for each report: the colour from its scene, the dash
    from its logic; a file of another name gets a colour of its own."""
    styles, others = [], 0
    for profile in profiles:
        if profile.scene in SceneColours:
            colour = SceneColours[profile.scene]
        else:
            colour = OtherColours[others % len(OtherColours)]
            others += 1
        dash = LogicDashes.get(profile.logic, OtherDash if profile.logic else "1")
        styles.append("lc rgb '{}' dt {}".format(colour, dash))
    return styles
