"""scripts/report, scripts/plot-profile and scripts/compare end to end: the files they write,
each SVG well-formed with its axis labels and one legend entry per series, report.md's tables
holding the benchmark's own figures, and every hostile input refused with one line while
nothing outside what a script wrote is touched.

Usage: ReportScriptsTest.py SOURCE_DIR BUILD_DIR
"""

import glob
import json
import math
import os
import re
import select
import shutil
import signal
import stat
import statistics
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ElementTree
from decimal import Decimal

import FakeValgrind
import Processes

SourceDir = BuildDir = None
Charts = ["update-time.svg", "scale.svg", "ns-per-pair.svg", "threads.svg", "frames.svg"]
SvgNamespace = "{http://www.w3.org/2000/svg}"
# Names a shell or gnuplot would evaluate if they reached either unquoted.
HostileName = "r[1] $(touch PWNED1) `touch PWNED2` @x 'q\""


def SanitizerBuild():
    """True when the build under test was configured with a sanitizer (valgrind cannot run it)."""
    with open(os.path.join(BuildDir, "CMakeCache.txt"), encoding="utf-8", errors="replace") as cache:
        return any(re.match(r"VOXELBENCH_SANITIZE:\w+=\S", line) for line in cache)


# Text a terminal would act on (a title, colours, a line that looks like another) and a byte
# that is not UTF-8: whatever a script prints of it must come out escaped, one printable line.
TerminalText = "\x1b]0;TITLE\x07\x1b[31mRED\nforged\r\u2028sep\u2029\u0085end\t"
TerminalName = os.fsencode("x\x1b[2J\n\u2028") + b"\xff"


def AssertPrintable(test, run):
    """Every line of both outputs is UTF-8 and printable: nothing read came through raw."""
    for stream, data in (("stdout", run.stdout), ("stderr", run.stderr)):
        text = data.decode("utf-8")  # a raw byte that is not UTF-8 ends the test here
        for line in text.split("\n"):
            test.assertTrue(line.isprintable(), "{}: {!r}".format(stream, line))
            test.assertFalse(line.startswith("forged"), "{}: a line feed came through: {!r}".format(stream, text))


def RunBytes(name, args, cwd, env=None):
    """A script run with arguments as bytes (names that are not UTF-8), its output as bytes."""
    return subprocess.run([os.fsencode(os.path.join(SourceDir, "scripts", name))] + list(args), cwd=cwd,
                          env=env or dict(os.environ), capture_output=True, timeout=120)


def WaitingWriter(fifo):
    """A writer blocked in its open of a FIFO, until a reader comes."""
    writer = subprocess.Popen([sys.executable, "-c", "import os, sys; print(flush=True); "
                               "fd = os.open(sys.argv[1], os.O_WRONLY); print('opened', flush=True); "
                               "os.write(fd, b'hi\\n')", fifo],
                              stdout=subprocess.PIPE)
    writer.stdout.readline()
    deadline = time.monotonic() + 60
    # Asleep in the open: its state in /proc reads S.
    while time.monotonic() < deadline:
        with open("/proc/{}/stat".format(writer.pid)) as f:
            if f.read().rsplit(")", 1)[1].split()[0] == "S":
                break
        time.sleep(0.01)
    return writer


def WriterReleased(writer):
    """Whether the writer's open has returned: it says so at once, and the script that let it
    go takes far longer than that to end."""
    return bool(select.select([writer.stdout], [], [], 2)[0])


def AssertFifoRefusedUnopened(test, fifo, script):
    """A FIFO given as an input is refused by name without being opened: a writer waiting
    for a reader is not let go."""
    os.mkfifo(fifo)
    writer = WaitingWriter(fifo)
    try:
        run = script()
        test.assertEqual(run.returncode, 1)
        test.assertIn(os.path.basename(fifo) + ": not a regular file", run.stderr)
        test.assertFalse(WriterReleased(writer), "the script opened the FIFO")
    finally:
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        writer.wait(timeout=60)
        os.close(reader)
        writer.stdout.close()


def SvgTexts(path):
    """The legend's entries (the texts inside gnuplot's per-plot groups) and every text of an SVG."""
    root = ElementTree.parse(path).getroot()
    legend, texts = [], []
    for element in root.iter():
        tag = element.tag.rsplit("}", 1)[-1]
        if tag == "text":
            texts.append("".join(element.itertext()).strip())
        elif tag == "g" and element.get("id", "").startswith("gnuplot_plot_"):
            for text in element.iter(SvgNamespace + "text"):
                entry = "".join(text.itertext()).strip()
                if entry not in legend:
                    legend.append(entry)
    return legend, texts


def SvgStyles(path):
    """Each legend entry's line colour and dash kind (solid, dotted, dashed, dash-dot)."""
    styles = {}
    for group in ElementTree.parse(path).getroot().iter(SvgNamespace + "g"):
        if not group.get("id", "").startswith("gnuplot_plot_"):
            continue
        entry = "".join("".join(t.itertext()) for t in group.iter(SvgNamespace + "text")).strip()
        line = next(p for p in group.iter(SvgNamespace + "path") if p.get("stroke", "").startswith("rgb"))
        dashes = [float(x) for x in line.get("stroke-dasharray", "").split(",") if x]
        marks = dashes[0::2]
        kind = "solid" if not dashes else "dotted" if max(marks) <= 2 else "dashed" if min(marks) > 2 else "dash-dot"
        styles[entry] = (line.get("stroke").replace(" ", ""), kind)
    return styles


def SvgWidth(root):
    return float(root.get("viewBox").split()[2]) if root.get("viewBox") else float(root.get("width"))


def SvgLines(path):
    """Each legend entry's drawn points (the coordinate pairs after its legend sample) and the
    y of its legend text, with the chart's width and the y of the lowest text outside the legend."""
    root = ElementTree.parse(path).getroot()
    lines, inLegend = {}, set()
    for group in root.iter(SvgNamespace + "g"):
        if not group.get("id", "").startswith("gnuplot_plot_"):
            continue
        entry = "".join("".join(t.itertext()) for t in group.iter(SvgNamespace + "text")).strip()
        inLegend.update(id(t) for t in group.iter(SvgNamespace + "text"))
        pairs = []
        for line in group.iter(SvgNamespace + "path"):
            if line.get("stroke", "").startswith("rgb"):
                found = re.findall(r"-?[0-9.]+,-?[0-9.]+", line.get("d"))
                pairs += [tuple(float(v) for v in p.split(",")) for p in found]
        lines[entry] = pairs[2:]  # the first two draw the legend's sample
    legendY, otherY = {}, []
    for group in root.iter(SvgNamespace + "g"):
        move = re.match(r"translate\(([-0-9.]+),([-0-9.]+)\)", group.get("transform", ""))
        for text in group.findall(SvgNamespace + "text"):
            if move:
                words = "".join(text.itertext()).strip()
                if id(text) in inLegend:
                    legendY[words] = float(move.group(2))
                elif words:
                    otherY.append(float(move.group(2)))
    return lines, legendY, SvgWidth(root), max(otherY)


def TableRows(markdown, heading):
    """The body rows of the first table after the heading (matched at its start), as lists of cells."""
    lines = markdown.splitlines()
    start = next(k for k, line in enumerate(lines) if line.startswith(heading))
    rows = []
    for line in lines[start + 1 :]:
        if line.startswith("#"):
            break
        if line.startswith("|"):
            rows.append([cell.strip() for cell in line.strip("|").split("|")])
        elif rows:
            break
    return rows[2:]  # without the header and the rule


def Snapshot(folder):
    """Every entry under folder: a file's bytes, a link's target, a folder, anything else."""
    found = {}
    for parent, folders, files in os.walk(folder):
        for name in folders + files:
            path = os.path.join(parent, name)
            relative = os.path.relpath(path, folder)
            if os.path.islink(path):
                found[relative] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                found[relative] = ("folder",)
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    found[relative] = ("file", f.read(4096), os.path.getsize(path))
            else:
                found[relative] = ("other",)
    return found


def Environment(home, **more):
    env = dict(os.environ, HOME=home, VOXELBENCH_BUILD_DIR=BuildDir)
    env.pop("XDG_CONFIG_HOME", None)
    env.update(more)
    return env


def Script(name, args, cwd, env, timeout=600, prefix=()):
    return subprocess.run(list(prefix) + [os.path.join(SourceDir, "scripts", name)] + list(args), cwd=cwd,
                          env=env, capture_output=True, text=True, timeout=timeout)


def TwoCpus():
    """taskset to the first two CPUs this process may use, when there are two."""
    cpus = sorted(os.sched_getaffinity(0))
    if len(cpus) < 2 or not shutil.which("taskset"):
        return []
    return ["taskset", "-c", "{},{}".format(cpus[0], cpus[1])]


def Text(path):
    with open(path) as f:
        return f.read()


def Json(path):
    with open(path) as f:
        return json.load(f, parse_float=Decimal)


class ReportTest(unittest.TestCase):
    """Two --quick runs under a two-CPU mask into a folder whose name a shell or gnuplot would
    evaluate; between them the user adds files of their own and plants links and names."""

    @classmethod
    def setUpClass(cls):
        cls.temporary = tempfile.TemporaryDirectory(prefix="voxelbench-report-test-")
        top = cls.temporary.name
        cls.out = os.path.join(top, "out " + HostileName)
        # What the glob r[1] matches: another folder of the user's, next to the report's.
        cls.neighbour = os.path.join(top, "out " + HostileName.replace("[1]", "1"))
        for folder in ("data", "profiles"):
            os.makedirs(os.path.join(cls.neighbour, folder))
            with open(os.path.join(cls.neighbour, folder, "mine.csv"), "w") as f:
                f.write("1\n")
        cls.victim = os.path.join(top, "victim.txt")
        with open(cls.victim, "w") as f:
            f.write("the user's\n")
        home = os.path.join(top, "home")
        os.makedirs(home)
        cls.env = Environment(home)
        cls.prefix = TwoCpus()
        # The first run's valgrind fails: everything else is still done, and report.md says so.
        failing = dict(cls.env, FAKE_VALGRIND_FAILS="1",
                       PATH=FakeValgrind.Install(top) + os.pathsep + cls.env.get("PATH", ""))
        cls.first = Script("report", ["--quick", cls.out], top, failing, prefix=cls.prefix)
        firstReport = os.path.join(cls.out, "report.md")
        cls.firstReport = Text(firstReport) if os.path.exists(firstReport) else ""
        cls.firstProfiles = sorted(os.listdir(os.path.join(cls.out, "profiles"))) if cls.firstReport else []
        if cls.firstReport:
            cls.PlantBeforeSecondRun()
        cls.outside = Snapshot(top)
        cls.second = Script("report", ["--quick", "--", cls.out], top, cls.env, prefix=cls.prefix)

    @classmethod
    def PlantBeforeSecondRun(cls):
        with open(os.path.join(cls.out, "data", "mine.json"), "w") as f:
            f.write("{}\n")
        os.remove(os.path.join(cls.out, "report.md"))
        with open(os.path.join(cls.out, ".voxelbench-report"), "a") as f:
            f.write("../victim.txt\ndata/../../victim.txt\n{}\nprofiles\n".format(cls.victim))

    @classmethod
    def tearDownClass(cls):
        cls.temporary.cleanup()

    def setUp(self):
        self.assertTrue(self.firstReport, self.first.stderr)
        self.assertEqual(self.second.returncode, 0, self.second.stderr)

    def test_AFailedWhyStepIsNamedInAReportWrittenWithEverythingElse(self):
        if SanitizerBuild():
            self.skipTest("a sanitizer build's report leaves the simulated counts out: no valgrind runs to fail")
        self.assertEqual(self.first.returncode, 1, self.first.stderr)
        self.assertRegex(self.first.stderr.splitlines()[-1],
                         r"^report: the simulated counts stopped short: valgrind .* ended with 1: fake valgrind: "
                         r"refused; report\.md says so$")
        self.assertIn("This step did not finish: valgrind --tool=callgrind voxelbench-bench", self.firstReport)
        for chart in Charts:
            self.assertIn("({})".format(chart), self.firstReport)
        self.assertEqual(len(TableRows(self.firstReport, "## Scenes")), len(TableRows(Text(
            os.path.join(self.out, "report.md")), "## Scenes")))

    def Data(self, name):
        return Json(os.path.join(self.out, "data", name))

    def Variants(self, pattern):
        names = []
        for path in sorted(glob.glob(os.path.join(glob.escape(self.out), "data", pattern))):
            for result in Json(path)["results"]:
                if result["logic"] not in names:
                    names.append(result["logic"])
        return names

    def Cpus(self):
        return int(self.Data("scene-small-all.json")["cpus_usable"])

    def test_RunsInOneGoWithAProgressLinePerStep(self):
        steps = [re.match(r"\[(\d+)/(\d+)\] (.*)", line) for line in self.second.stderr.splitlines()]
        steps = [(int(m.group(1)), int(m.group(2)), m.group(3)) for m in steps if m]
        self.assertGreater(len(steps), 0, self.second.stderr)
        total = steps[0][1]
        self.assertEqual([(k, n) for k, n, _ in steps], [(k + 1, total) for k in range(total)])
        self.assertRegex(steps[0][2], r"^small scene, all variants, 1 thread$")

    def test_VariantsAreTheOnesTheBenchmarkLists(self):
        listed = subprocess.run([os.path.join(BuildDir, "bench", "voxelbench-bench"), "--list"],
                                capture_output=True, text=True, timeout=60).stdout.split()
        self.assertEqual(self.Variants("scene-*.json"), listed)
        self.assertEqual(sorted(self.Variants("sweep-*.json")), sorted(listed))

    def test_WritesTheReportAndFiveWellFormedChartsWithLabelledAxesAndEverySeries(self):
        sceneVariants = self.Variants("scene-*.json")
        sweepVariants = self.Variants("sweep-*.json")
        perRay = ["pruned, per ray (right axis)"] if "pruned" in sweepVariants else []
        expected = {
            "update-time.svg": (sceneVariants, ["Update time (ms, log scale)", "Scene and threads"]),
            "scale.svg": ([v + ", time ~ n^" for v in sweepVariants], ["Voxels in the scene, n", "Microseconds per"]),
            "ns-per-pair.svg": (sweepVariants + perRay, ["Voxels in the scene (log scale)", "Nanoseconds per pair"]),
            "threads.svg": (["ideal", "dod"], ["Threads", "Speedup over one thread"]),
            "frames.svg": (["ood, small scene", "dod, small scene"], ["Frame", ("Frame time (ms", "Time (ms)")]),
        }
        self.assertTrue(os.path.isfile(os.path.join(self.out, "report.md")))
        for chart, (series, axes) in expected.items():
            with self.subTest(chart=chart):
                legend, texts = SvgTexts(os.path.join(self.out, chart))
                for name in series:
                    # "dod, small scene" is also "dod, small scene, frame" when drawn from a detail report.
                    found = [e for e in legend if e == name or e.startswith(name + ", ") or
                             name.endswith("^") and e.startswith(name)]
                    self.assertTrue(found, (name, legend))
                for axis in axes:
                    self.assertTrue(any(text.startswith(axis) for text in texts), (axis, texts))
                self.assertTrue(any("{} usable CPU".format(self.Cpus()) in text for text in texts), texts)

    def test_ChartsAndReportSayHowManyCpusTheRunHad(self):
        run = self.Data("scene-small-all.json")
        if self.prefix:
            # The mask allows two; a CPU quota may allow fewer.
            self.assertIn(self.Cpus(), (1, 2))
        self.assertEqual(run["threads"], self.Cpus())
        with open(os.path.join(self.out, "report.md")) as f:
            markdown = f.read()
        self.assertIn("| Usable CPUs | {} of ".format(self.Cpus()), markdown)
        self.assertIn("all {} usable CPUs".format(self.Cpus()) if self.Cpus() > 1 else "1 usable CPU", markdown)

    def test_ScaleLegendGivesTheExponentOfALeastSquaresFit(self):
        legend, _ = SvgTexts(os.path.join(self.out, "scale.svg"))
        for variant in self.Variants("sweep-*.json"):
            points = []
            for path in glob.glob(os.path.join(glob.escape(self.out), "data", "sweep-*.json")):
                run = Json(path)
                points += [(run["voxels"], float(r["median_us"])) for r in run["results"] if r["logic"] == variant]
            fit = statistics.linear_regression([math.log(x) for x, _ in points], [math.log(y) for _, y in points])
            with self.subTest(variant=variant):
                self.assertIn("{}, time ~ n^{:.2f}".format(variant, fit.slope), legend)

    def test_SceneTableHasOneRowPerSceneAndVariantWithTheBenchmarksFigures(self):
        with open(os.path.join(self.out, "report.md")) as f:
            markdown = f.read()
        rows = TableRows(markdown, "## Scenes")
        one = self.Data("scene-small-1.json")
        every = self.Data("scene-small-all.json")
        self.assertEqual([(row[0], row[2]) for row in rows], [("small", r["logic"]) for r in one["results"]])
        wide = {r["logic"]: r for r in every["results"]}
        for row, result in zip(rows, one["results"]):
            with self.subTest(logic=result["logic"]):
                self.assertEqual(int(row[1]), one["voxels"])
                self.assertEqual(int(row[3]), result["bytes_per_voxel"])
                self.assertEqual(int(row[4]), result["culled"])
                self.assertEqual(Decimal(row[5]), result["build_us"])
                self.assertEqual(Decimal(row[6]), result["first_update_us"])
                self.assertEqual(Decimal(row[7]), result["median_us"])
                self.assertEqual(Decimal(row[8]), result["ns_per_pair"])
                self.assertEqual(Decimal(row[9]), wide[result["logic"]]["median_us"])
                self.assertEqual(Decimal(row[10]), wide[result["logic"]]["ns_per_pair"])
        self.assertIn("| SIMD target | {} |".format(one["simd"]), markdown)
        sweep = TableRows(markdown, "## Scale sweep, one thread")
        sweepFiles = glob.glob(os.path.join(glob.escape(self.out), "data", "sweep-*.json"))
        results = sum(len(Json(p)["results"]) for p in sweepFiles)
        self.assertEqual(len(sweep), results)

    def test_LadderStepsThroughTheVariantsEachFactorFromTheRunThatMeasuredBoth(self):
        markdown = Text(os.path.join(self.out, "report.md"))
        self.assertLess(markdown.index("## The ladder"), markdown.index("## Scenes"))
        rows = TableRows(markdown, "## The ladder")
        one = self.Data("scene-small-1.json")
        ratios = {(r["numerator"], r["denominator"]): r["median"] for r in one["ratios"]}
        self.assertEqual(len(one["origins"]), one["repeat"])
        self.assertGreaterEqual(len(one["origins"]), 8)
        before = None
        for row, result in zip(rows, one["results"]):
            with self.subTest(logic=result["logic"]):
                self.assertEqual(row[0], result["step"])
                self.assertEqual(row[1], "`{}`".format(result["logic"]))
                self.assertEqual(Decimal(row[2]), result["median_us"])
                self.assertEqual(row[3], "-" if before is None else str(ratios[(before, result["logic"])]))
            before = result["logic"]
        self.assertEqual([row[1].strip("`") for row in rows[:4]], ["ood", "dod-scalar", "dod", "pruned"])
        if self.Cpus() > 1:
            wide = self.Data("ladder-small-all.json")
            self.assertEqual(len(rows), len(one["results"]) + 1)
            self.assertEqual(wide["thread_reference"]["logic"], "pruned")
            self.assertEqual(rows[-1][0], "all {} cores".format(wide["threads"]))
            self.assertEqual(Decimal(rows[-1][2]), wide["results"][0]["median_us"])
            self.assertEqual(Decimal(rows[-1][3]), wide["thread_speedup"])

    def test_RunToRunTableHoldsEachRunsFigureAndHowFarApartTheyAre(self):
        rows = TableRows(Text(os.path.join(self.out, "report.md")), "## Run to run")
        runs = [self.Data("scene-small-1.json"), self.Data("repeat-small-2.json")]
        byFigure = {row[1]: row for row in rows}
        for result in runs[0]["results"]:
            with self.subTest(logic=result["logic"]):
                row = byFigure["`{}` median_us".format(result["logic"])]
                values = [next(r["median_us"] for r in run["results"] if r["logic"] == result["logic"])
                          for run in runs]
                self.assertEqual([Decimal(cell) for cell in row[2:4]], values)
                self.assertEqual(row[4], "{:.0f} %".format(100 * (float(max(values)) / float(min(values)) - 1)))

    def test_ZeroPlaneTablePinsTheLightAtAngleZeroAndATypicalAngle(self):
        markdown = Text(os.path.join(self.out, "report.md"))
        rows = TableRows(markdown, "## The z = 0 plane")
        runs = [self.Data("angle-small-0-1.json"), self.Data("angle-small-45-1.json")]
        self.assertEqual([row[0] for row in rows], ["0", "45"])
        for row, run in zip(rows, runs):
            self.assertEqual(len(run["origins"]), 1)
            self.assertFalse(run["orbit"])
            self.assertEqual(Decimal(row[2]), run["results"][0]["median_us"])
        self.assertEqual(runs[0]["origin"], [1000, 10, 0])
        ratio = float(runs[0]["results"][0]["median_us"]) / float(runs[1]["results"][0]["median_us"])
        self.assertIn("Angle 0 over angle 45: {:.2f}".format(ratio), markdown)

    def test_TableHeadersNameTheirColumnsWithoutAlignmentMarkers(self):
        lines = Text(os.path.join(self.out, "report.md")).splitlines()
        headers = [line for k, line in enumerate(lines[:-1]) if line.startswith("| ") and
                   re.fullmatch(r"\|(\s*-{3}:?\s*\|)+", lines[k + 1].replace(" ", ""))]
        self.assertGreaterEqual(len(headers), 5, lines)
        for header in headers:
            self.assertNotIn(">", header)
        self.assertIn("| scene | threads | ratio | median | min | max |", headers)

    def test_ThreadsTableRowsComeFromTheirOwnRun(self):
        with open(os.path.join(self.out, "report.md")) as f:
            rows = TableRows(f.read(), "## Threads")
        runs = [self.Data(os.path.basename(p)) for p in glob.glob(os.path.join(glob.escape(self.out), "data",
                                                                               "threads-*.json"))]
        self.assertEqual(len(rows), len(runs))
        for row, run in zip(rows, sorted(runs, key=lambda run: run["threads"])):
            dod = next(r for r in run["results"] if r["logic"] == "dod")
            reference = run["thread_reference"]
            self.assertEqual(int(row[0]), run["threads"])
            self.assertEqual(Decimal(row[1]), reference["median_us"])
            self.assertEqual(Decimal(row[2]), dod["median_us"])
            self.assertEqual(Decimal(row[3]), run["thread_speedup"])

    def test_SecondRunDeletesOnlyWhatTheFirstWroteAndNothingThroughLinks(self):
        after = Snapshot(self.temporary.name)
        outside = lambda snapshot: {k: v for k, v in snapshot.items() if not k.startswith(os.path.basename(self.out))}
        self.assertEqual(outside(after), outside(self.outside))
        self.assertEqual(Text(self.victim), "the user's\n")
        self.assertTrue(os.path.isfile(os.path.join(self.neighbour, "data", "mine.csv")))
        self.assertEqual(Text(os.path.join(self.out, "data", "mine.json")), "{}\n")
        self.assertFalse(os.path.islink(os.path.join(self.out, "report.md")))
        profiles = sorted(os.listdir(os.path.join(self.out, "profiles")))
        self.assertEqual(len(profiles), len(self.firstProfiles))
        self.assertEqual(glob.glob(os.path.join(self.temporary.name, "**", "PWNED*"), recursive=True), [])


class ReportRefusalTest(unittest.TestCase):
    """OUTDIRs the report may not write into: each refused with one line before anything runs,
    and nothing in the folder around it changed."""

    def setUp(self):
        self.temporary = tempfile.TemporaryDirectory(prefix="voxelbench-report-refusal-")
        self.top = self.temporary.name
        self.home = os.path.join(self.top, "home")
        os.makedirs(os.path.join(self.top, "theirs"))
        os.makedirs(self.home)
        with open(os.path.join(self.top, "theirs", "keep.json"), "w") as f:
            f.write("{}\n")

    def tearDown(self):
        self.temporary.cleanup()

    def Make(self, kind, path):
        if kind == "file":
            with open(path, "w") as f:
                f.write("mine\n")
        elif kind == "link":
            os.symlink(os.path.join(self.top, "theirs"), path)
        elif kind == "dangling link":
            os.symlink(os.path.join(self.top, "nowhere"), path)
        elif kind == "fifo":
            os.mkfifo(path)
        elif kind == "folder of theirs":
            os.makedirs(path)
            shutil.copy(os.path.join(self.top, "theirs", "keep.json"), path)
        elif kind == "marked, data a link":
            os.makedirs(path)
            with open(os.path.join(path, ".voxelbench-report"), "w") as f:
                f.write("data/keep.json\n")
            os.symlink(os.path.join(self.top, "theirs"), os.path.join(path, "data"))
        elif kind == "marked, marker a link":
            os.makedirs(path)
            os.symlink(os.path.join(self.top, "theirs", "keep.json"), os.path.join(path, ".voxelbench-report"))
        elif kind.startswith("marked, "):
            os.makedirs(os.path.join(path, "data"))
            with open(os.path.join(path, ".voxelbench-report"), "w") as f:
                f.write("# scripts/report wrote these files here\nreport.md\ndata/scene-small-1.json\n")
            if kind == "marked, report.md a link":
                os.symlink(os.path.join(self.top, "theirs", "keep.json"), os.path.join(path, "report.md"))
            elif kind == "marked, a FIFO among its files":
                os.mkfifo(os.path.join(path, "data", "scene-small-1.json"))
            elif kind == "marked, marker of 2 MiB":
                with open(os.path.join(path, ".voxelbench-report"), "a") as f:
                    f.write("x" * (2 << 20) + "\n")

    def test_RefusesAnOutdirItMayNotWriteInto(self):
        cases = [
            {"kind": "file", "error": "not a folder"},
            {"kind": "fifo", "error": "not a folder"},
            {"kind": "link", "error": "a link"},
            {"kind": "dangling link", "error": "a link"},
            {"kind": "folder of theirs", "error": "did not write"},
            {"kind": "marked, data a link", "error": "where the report keeps its data folder"},
            {"kind": "marked, marker a link", "error": "did not write"},
            {"kind": "marked, report.md a link", "error": "report.md: a link where the report writes"},
            {"kind": "marked, a FIFO among its files", "error": "scene-small-1.json: not a regular file where"},
            {"kind": "marked, marker of 2 MiB", "error": ".voxelbench-report: larger than 1 MiB"},
        ]
        for case in cases:
            with self.subTest(kind=case["kind"]):
                out = os.path.join(self.top, re.sub(r"[^a-z0-9]+", "-", case["kind"]))
                self.Make(case["kind"], out)
                before = Snapshot(self.top)
                run = Script("report", ["--quick", out], self.top, Environment(self.home), timeout=120)
                self.assertNotEqual(run.returncode, 0)
                self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)
                self.assertTrue(run.stderr.startswith("report: "), run.stderr)
                self.assertIn(case["error"], run.stderr)
                self.assertEqual(Snapshot(self.top), before)

    def test_EndedWhileProfilingLeavesNoTemporaryFilesNorProcessesBehind(self):
        cases = [
            {"signal": signal.SIGTERM, "display": ":99"},
            {"signal": signal.SIGQUIT, "display": ":99"},
            {"signal": signal.SIGTERM, "display": None},
            {"signal": signal.SIGHUP, "display": None},
            # No signal: the program fails, and the report ends by itself.
            {"signal": None, "display": None},
        ]
        for case in cases:
            with self.subTest(signal=case["signal"].name if case["signal"] else None, display=case["display"]):
                self.EndWhileProfiling(case["signal"], case["display"])

    def AssertOnlyCookieHoldersConnect(self, display, authority, temporary):
        """The report's own X server refuses a client without its cookie; the cookie lives in a
        private folder of the report's temporary ones."""
        self.assertTrue(authority.startswith(temporary + os.sep), authority)
        self.assertEqual(stat.S_IMODE(os.stat(authority).st_mode), 0o600)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.dirname(authority)).st_mode), 0o700)
        env = dict(os.environ, HOME=self.home, DISPLAY=display)
        env.pop("XAUTHORITY", None)
        for holder in (False, True):
            if holder:
                env["XAUTHORITY"] = authority
            client = subprocess.run(["xdotool", "getmouselocation"], env=env, capture_output=True, text=True,
                                    timeout=60)
            with self.subTest(cookie=holder):
                self.assertEqual(client.returncode == 0, holder, client.stderr)

    def EndWhileProfiling(self, number, display):
        # A build whose program only says it started (on which display, with which cookies), then
        # waits to be stopped, or for the test's word to fail.
        build = tempfile.mkdtemp(prefix="build-", dir=self.top)
        os.makedirs(os.path.join(build, "bench"))
        os.makedirs(os.path.join(build, "run"))
        bench = os.path.join("bench", "voxelbench-bench")
        os.symlink(os.path.join(BuildDir, bench), os.path.join(build, bench))
        program = os.path.join(build, "run", "voxelbench")
        with open(program, "w") as f:
            f.write('#!/bin/sh\necho "$$ ${DISPLAY:-} ${XAUTHORITY:-}" > "$HOME/started.part"\n'
                    'mv "$HOME/started.part" "$HOME/started"\n'
                    'while [ ! -e "$HOME/end" ]; do sleep 0.05; done\nexit 1\n')
        os.chmod(program, 0o755)
        temporary = tempfile.mkdtemp(prefix="tmp-", dir=self.top)
        env = Environment(self.home, VOXELBENCH_BUILD_DIR=build, TMPDIR=temporary)
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY"):
            env.pop(name, None)
        if display:
            env["DISPLAY"] = display
        command = [os.path.join(SourceDir, "scripts", "report"), "--quick", os.path.join(build, "r")]
        report = subprocess.Popen(command, cwd=self.top, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  text=True)
        try:
            deadline = time.monotonic() + 300
            while not glob.glob(os.path.join(temporary, "*", "started")):
                self.assertIsNone(report.poll(), "the report ended before profiling")
                self.assertLess(time.monotonic(), deadline, "the profiling run never started")
                time.sleep(0.05)
            started = glob.glob(os.path.join(temporary, "*", "started"))[0]
            pid, shownDisplay, authority = (Text(started).rstrip("\n").split(" ", 2) + [""])[:3]
            pid = int(pid)
            start = Processes.StartTime(pid)
            # The X server started for the run listens on its display's socket until it ends.
            socket = "/tmp/.X11-unix/X" + shownDisplay[1:]
            socketIdentity = Processes.Identity(socket)
            if not display:
                self.assertRegex(shownDisplay, r"^:[0-9]+$")
                self.assertTrue(os.path.exists(socket), socket)
                self.AssertOnlyCookieHoldersConnect(shownDisplay, authority, temporary)
            if number:
                report.send_signal(number)
            else:
                with open(os.path.join(os.path.dirname(started), "end"), "w"):
                    pass
            _, err = report.communicate(timeout=120)
        finally:
            if report.poll() is None:
                report.terminate()
                try:
                    report.wait(timeout=60)
                except subprocess.TimeoutExpired:
                    report.kill()
                    report.wait()
            report.stdout.close()
            report.stderr.close()
        self.assertNotEqual(report.returncode, 0)
        self.assertTrue(err.splitlines()[-1].startswith("report: "), err)
        self.assertNotIn("Traceback", err)
        self.assertEqual(os.listdir(temporary), [])
        # Their numbers and the display's name may go to others' processes and servers meanwhile.
        programRuns = lambda: Processes.Running(pid, start)
        serverRuns = lambda: not display and Processes.Identity(socket) == socketIdentity
        deadline = time.monotonic() + 60
        while (programRuns() or serverRuns()) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertFalse(programRuns(), "the program outlived the report")
        self.assertFalse(serverRuns(), "the X server outlived the report")


ClosedOutputs = ["closed", "reader gone"]


def RunWithClosedOutput(closed, command, cwd, env):
    """Runs command with standard output closed, or a pipe whose reader has gone."""
    if closed == "closed":
        return subprocess.run(["sh", "-c", 'exec "$@" >&-', "sh"] + command, cwd=cwd, env=env, stderr=subprocess.PIPE,
                              timeout=120)
    read, write = os.pipe()
    os.close(read)
    try:
        return subprocess.run(command, cwd=cwd, env=env, stdout=write, stderr=subprocess.PIPE, timeout=120)
    finally:
        os.close(write)


def ProfileName(logic, scene, date="2024_03_05_07_08_09", frames=4):
    return "profiling_logic_{}_scene_{}_samples_{}_{}.csv".format(logic, scene, frames, date)


class PlotProfileTest(unittest.TestCase):
    def setUp(self):
        self.temporary = tempfile.TemporaryDirectory(prefix="voxelbench-plot-test-")
        self.folder = self.temporary.name
        self.home = os.path.join(self.folder, "home")
        os.makedirs(self.home)

    def tearDown(self):
        self.temporary.cleanup()

    def Write(self, name, text):
        path = os.path.join(self.folder, name)
        with open(path, "wb") as f:
            f.write(text.encode("utf-8") if isinstance(text, str) else text)
        return path

    def PlotProfile(self, *args):
        return Script("plot-profile", args, self.folder, Environment(self.home), timeout=120)

    def Chart(self, *args):
        run = self.PlotProfile(*args, "-o", "chart.svg")
        self.assertEqual(run.returncode, 0, run.stderr)
        return os.path.join(self.folder, "chart.svg")

    def test_OneLinePerReportNamedAfterItsFile(self):
        ood = self.Write(ProfileName("ood", 2), "131\n128\n140\n129\n")
        mine = self.Write("my run.csv", "3\n2\n\n4\n")
        legend, texts = SvgTexts(self.Chart(ood, mine))
        self.assertIn("ood, medium scene", legend)
        self.assertIn("my run", legend)
        self.assertTrue(any(text.startswith("Frame time") for text in texts))

    def test_WritesFramesSvgByDefault(self):
        good = self.Write(ProfileName("dod", 3, frames=2), "7\n8\n")
        run = self.PlotProfile(good)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("dod, large scene", SvgTexts(os.path.join(self.folder, "frames.svg"))[0])

    def test_EveryLineHasItsOwnColourAndStyleEvenForOneLogicAndScene(self):
        names = [ProfileName("dod", 1, "2024_03_05_07_08_09"), ProfileName("dod", 1, "2024_03_06_07_08_09"),
                 ProfileName("ood", 2), "mine.csv"]
        paths = [self.Write(name, "5\n6\n7\n6\n") for name in names]
        styles = SvgStyles(self.Chart(*paths))
        self.assertEqual(len(styles), 4, styles)
        self.assertEqual(len({colour for colour, _ in styles.values()}), 4, styles)
        self.assertEqual(len({kind for _, kind in styles.values()}), 4, styles)

    def test_LegendSitsBelowThePlotWhichKeepsTheChartsWidth(self):
        paths = [self.Write(ProfileName(logic, 1), "5\n6\n7\n6\n") for logic in ("ood", "dod")]
        lines, legendY, width, lowestText = SvgLines(self.Chart(*paths))
        self.assertEqual(sorted(legendY), ["dod, small scene", "ood, small scene"])
        for entry, points in lines.items():
            with self.subTest(entry=entry):
                self.assertGreaterEqual(legendY[entry], lowestText, "the legend is not below the axis labels")
                self.assertGreater(max(x for x, _ in points), 0.9 * width)

    def test_LongReportIsDrawnFromAFewThousandPointsAndItsSpikeStaysVisible(self):
        # 5,000,000 frames of 7 to 9 ms, frame 3,000,000 one of 900 ms.
        with open(os.path.join(self.folder, "long.csv"), "w") as f:
            f.write("7\n8\n9\n" * 1_000_000 + "900\n" + "7\n8\n9\n" * 666_666 + "7\n")
        run = self.PlotProfile("long.csv", "-o", "chart.svg")
        self.assertEqual(run.returncode, 0, run.stderr)
        chart = os.path.join(self.folder, "chart.svg")
        self.assertLess(os.path.getsize(chart), 512 << 10)
        lines, _, _, _ = SvgLines(chart)
        points = lines["long"]
        self.assertGreater(len(points), 1000)
        self.assertLessEqual(len(points), 4000)
        # On the log axis of 7..900 ms, the spike is the one point far above the rest.
        top = min(y for _, y in points)
        self.assertEqual(len([y for _, y in points if y < top + 20]), 1)
        _, texts = SvgTexts(chart)
        self.assertIn("1000", texts)

    def test_ReportsOfOneLogicAndSceneAreToldApartByTheirDate(self):
        first = self.Write(ProfileName("ood", 1, "2024_03_05_07_08_09"), "5\n6\n")
        second = self.Write(ProfileName("ood", 1, "2024_03_06_10_00_00"), "5\n7\n")
        os.makedirs(os.path.join(self.folder, "copy"))
        other = self.Write(os.path.join("copy", ProfileName("ood", 1, "2024_03_06_10_00_00")), "5\n8\n")
        legend, _ = SvgTexts(self.Chart(first, second, other))
        self.assertIn("ood, small scene (2024-03-05 07:08:09)", legend)
        self.assertEqual(len(set(legend)), 3, legend)

    def test_FrameTicksAreWholeNumbers(self):
        report = self.Write(ProfileName("ood", 1), "7\n9\n8\n9\n")
        _, texts = SvgTexts(self.Chart(report))
        numbers = [text for text in texts if re.fullmatch(r"-?[0-9.]+", text)]
        self.assertTrue({"0", "1", "2", "3"} <= set(numbers), numbers)
        self.assertEqual([n for n in numbers if "." in n], [])

    def test_DetailReportBesideGivesUpdateAndFrameTimesBelowAMillisecond(self):
        report = self.Write(ProfileName("dod", 1, frames=3), "1\n0\n1\n")
        self.Write(ProfileName("dod", 1, frames=3)[:-4] + "_detail.csv",
                   "frame,logic,update_us,render_us,gpu_us,frame_us,culled\n"
                   "0,dod,412,80,,950,1404\n1,dod,398,75,118,640,1404\n2,dod,405,77,119,700,1404\n")
        legend, texts = SvgTexts(self.Chart(report))
        self.assertEqual(legend, ["dod, small scene, frame", "dod, small scene, update"])
        # Named too, the detail report is not drawn a second time.
        self.assertEqual(SvgTexts(self.Chart(report, report[:-4] + "_detail.csv"))[0], legend)
        self.assertTrue(any(text.startswith("Time (ms)") for text in texts), texts)
        # Fractions of a millisecond on the time axis: the whole-millisecond report alone has none.
        self.assertTrue(any(re.fullmatch(r"0\.[0-9]+", text) for text in texts), texts)

    def test_TextThatGnuplotOrAShellWouldEvaluateIsDrawnAsItIs(self):
        name = HostileName + ".csv"
        report = self.Write(name, "3\n4\n")
        output = "chart " + HostileName + ".svg"
        run = self.PlotProfile(report, "-o", output)
        self.assertEqual(run.returncode, 0, run.stderr)
        legend, _ = SvgTexts(os.path.join(self.folder, output))
        self.assertEqual(legend, [HostileName])
        self.assertEqual(glob.glob(os.path.join(self.folder, "**", "PWNED*"), recursive=True), [])

    def test_EveryLineItPrintsEscapesWhatItRead(self):
        folder = os.fsencode(self.folder)
        name = lambda kind, suffix=b".csv": os.path.join(folder, kind + b"-" + TerminalName + suffix)
        cell = "\x1b[31m\u2028\u0085\xff"
        for kind, text in ((b"good", "5\n6\n"), (b"bad", "7\n" + TerminalText + "\n"), (b"blank", "\n\n"),
                           (b"detail", "frame,logic,update_us,frame_us\n1,dod," + cell + ",5\n")):
            with open(name(kind), "wb") as f:
                f.write(text.encode("utf-8"))
        cases = [
            {"args": [name(b"good"), b"-o", name(b"chart", b".svg")], "code": 0},
            {"args": [name(b"bad")], "code": 1},
            {"args": [name(b"blank")], "code": 1},
            {"args": [name(b"detail")], "code": 1},
            {"args": [name(b"missing")], "code": 1},
            {"args": [name(b"good"), b"-o", name(b"nowhere", b"/chart.svg")], "code": 1},
            {"args": [name(b"good"), TerminalText.encode("utf-8")], "code": 1},
            {"args": [name(b"good"), b"--" + TerminalName], "code": 1},
        ]
        for case in cases:
            with self.subTest(args=case["args"]):
                run = RunBytes("plot-profile", case["args"], self.folder, Environment(self.home))
                self.assertEqual(run.returncode, case["code"], run.stderr)
                AssertPrintable(self, run)
                if case["code"]:
                    self.assertEqual(len(run.stderr.decode().split("\n")), 2, run.stderr)
        run = RunBytes("plot-profile", [name(b"bad")], self.folder, Environment(self.home))
        self.assertIn("\\x1b]0;TITLE\\x07\\x1b[31mRED", run.stderr.decode())
        self.assertIn("x\\x1b[2J\\n\\u2028\\xff", run.stderr.decode())

    def test_AFifoIsRefusedWithoutReleasingItsWaitingWriter(self):
        fifo = os.path.join(self.folder, "fifo.csv")
        AssertFifoRefusedUnopened(self, fifo, lambda: self.PlotProfile(fifo, "-o", "chart.svg"))

    def test_ClosedStandardOutputEndsQuietlyWithExitCodeThree(self):
        report = self.Write(ProfileName("ood", 1), "5\n6\n")
        for closed in ClosedOutputs:
            with self.subTest(closed=closed):
                run = RunWithClosedOutput(closed, [os.path.join(SourceDir, "scripts", "plot-profile"), report, "-o",
                                                   "chart.svg"], self.folder, Environment(self.home))
                self.assertEqual((run.returncode, run.stderr), (3, b""))

    def test_RefusesWhatItCannotUseWithOneLineAndWritesNothing(self):
        good = ProfileName("ood", 1)
        detailed = ProfileName("dod", 1)
        setups = {
            good: "5\n6\n",
            "not-ms.csv": "7\n8 ms\n",
            "empty.csv": "\n\n",
            "latin1.csv": b"5\n6\n\xe9t\xe9\n",
            "big.csv": None,
            detailed: "5\n6\n",
            detailed[:-4] + "_detail.csv": "frame,logic,update_us,render_us,gpu_us,frame_us,culled\n1,dod,4,1,1,5,0\n"
                                           "2,dod,fast,1,1,5,0\n",
            "header.csv": "frame,logic,render_us\n1,dod,4\n",
            "digits.csv": "5\n" + "9" * 5000 + "\n",
            "frame-digits.csv": "frame,logic,update_us,frame_us\n" + "1" * 5000 + ",dod,4,5\n",
            "huge-time.csv": "frame,logic,update_us,frame_us\n1,dod,4,1e400\n",
        }
        cases = [
            {"args": ["missing.csv"], "error": "missing.csv: no such file"},
            {"args": ["."], "error": ".: a folder"},
            {"args": ["/dev/zero"], "error": "/dev/zero: not a regular file"},
            {"args": ["fifo.csv"], "error": "fifo.csv: not a regular file"},
            {"args": ["big.csv"], "error": "big.csv: larger than 64 MiB"},
            {"args": ["latin1.csv"], "error": "latin1.csv:3: not UTF-8 text"},
            {"args": ["not-ms.csv"], "error": "not-ms.csv:2: not a whole number of milliseconds"},
            {"args": ["empty.csv"], "error": "empty.csv: no frames"},
            {"args": [detailed], "error": "_detail.csv:3: update_us is not a time"},
            {"args": ["header.csv"], "error": "header.csv:1: not a detail report header"},
            {"args": [good, "-o", good], "error": "is one of the inputs"},
            {"args": [good, "-o", "link.svg"], "error": "is one of the inputs"},
            {"args": [good, "-o", "home"], "error": "home: a folder"},
            {"args": [good, "-o", "nowhere/chart.svg"], "error": "its folder does not exist"},
            {"args": [good, "-o", "fifo.svg"], "error": "fifo.svg: not a regular file"},
            {"args": [good, "-o", ""], "error": "'': an empty name; name a file to write"},
            {"args": [good, "-o", "new.svg/"], "error": "new.svg/: names a folder"},
            {"args": [good, "-o", ".."], "error": "..: names a folder"},
            {"args": [good, "-o", "dangling.svg"], "error": "dangling.svg: a link"},
            {"args": [good, "-o", "elsewhere.svg"], "error": "elsewhere.svg: a link"},
            {"args": [good, "-o", "mynull"], "error": "mynull: not a regular file", "device": True},
            {"args": ["digits.csv"], "error": "digits.csv:2: not a whole number of milliseconds: more than 12 digits"},
            {"args": ["frame-digits.csv"], "error": "frame-digits.csv:2: frame is not a whole number: more than"},
            {"args": ["huge-time.csv"], "error": "huge-time.csv:2: frame_us is not a time in microseconds"},
            {"args": [good, "--colour", "red"], "error": "unrecognized arguments"},
            {"args": [], "error": "the following arguments are required"},
        ]
        for name, text in setups.items():
            if text is not None:
                self.Write(name, text)
        with open(os.path.join(self.folder, "big.csv"), "wb") as f:
            f.truncate((64 << 20) + 1)
        os.mkfifo(os.path.join(self.folder, "fifo.csv"))
        os.symlink(good, os.path.join(self.folder, "link.svg"))
        os.mkfifo(os.path.join(self.folder, "fifo.svg"))
        os.symlink(os.path.join(self.folder, "nowhere.svg"), os.path.join(self.folder, "dangling.svg"))
        with open(os.path.join(self.folder, "home", "theirs.svg"), "w") as f:
            f.write("theirs\n")
        os.symlink(os.path.join(self.folder, "home", "theirs.svg"), os.path.join(self.folder, "elsewhere.svg"))
        try:
            # A private copy of /dev/null: a device node that the run must leave as it is.
            os.mknod(os.path.join(self.folder, "mynull"), 0o666 | stat.S_IFCHR, os.makedev(1, 3))
            devices = True
        except OSError:
            devices = False
        before = Snapshot(self.folder)
        for case in cases:
            if case.get("device") and not devices:
                continue
            with self.subTest(args=case["args"]):
                run = self.PlotProfile(*case["args"])
                self.assertNotEqual(run.returncode, 0)
                self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)
                self.assertTrue(run.stderr.startswith("plot-profile: "), run.stderr)
                self.assertIn(case["error"], run.stderr)
                self.assertEqual(Snapshot(self.folder), before)


def BenchRun(scene, threads, results, **more):
    run = {"scene": scene, "scale": 1, "voxels": 1540, "threads": threads, "results": results}
    run.update(more)
    return run


def Result(logic, median, low, high):
    return {"logic": logic, "median_us": median, "min_us": low, "p90_us": high}


class CompareTest(unittest.TestCase):
    def setUp(self):
        self.temporary = tempfile.TemporaryDirectory(prefix="voxelbench-compare-test-")
        self.folder = self.temporary.name

    def tearDown(self):
        self.temporary.cleanup()

    def Write(self, name, runs):
        path = os.path.join(self.folder, name)
        with open(path, "w") as f:
            f.write("\n".join(json.dumps(run) for run in runs) + "\n")
        return path

    def Compare(self, *args):
        return Script("compare", args, self.folder, dict(os.environ), timeout=60)

    def test_TableGivesBothMediansTheRatioAndWhetherTheSpreadsPartEither(self):
        before = self.Write("a.json", [
            BenchRun("small", 1, [Result("ood", 1000.0, 990.0, 1010.0), Result("dod", 100.0, 98.0, 103.0),
                                  Result("pruned", 50.0, 49.0, 51.0), Result("dod-scalar", 900.0, 890.0, 910.0)]),
            BenchRun("large", 1, [Result("dod", 5000.0, 4900.0, 5100.0)]),
        ])
        after = self.Write("b.json", [
            BenchRun("small", 1, [Result("ood", 1500.0, 1480.0, 1520.0), Result("dod", 50.0, 49.0, 52.0),
                                  Result("pruned", 50.5, 50.0, 51.5), Result("jitter", 10.0, 9.0, 11.0)]),
            BenchRun("medium", 1, [Result("dod", 700.0, 690.0, 710.0)]),
        ])
        expected = [
            ["small, 1 thread", "ood", "1000.0", "1500.0", "1.500", "slower"],
            ["small, 1 thread", "dod", "100.0", "50.0", "0.500", "faster"],
            ["small, 1 thread", "pruned", "50.0", "50.5", "1.010", "within spread"],
            ["small, 1 thread", "dod-scalar", "900.0", "-", "-", "only in A"],
            ["small, 1 thread", "jitter", "-", "10.0", "-", "only in B"],
        ]
        markdown = self.Compare(before, after, "--markdown")
        self.assertEqual(markdown.returncode, 0, markdown.stderr)
        rows = [[c.strip() for c in line.strip("|").split("|")] for line in markdown.stdout.splitlines()
                if line.startswith("|")][2:]
        self.assertEqual(rows, expected)
        self.assertIn("only in A: large, 1 thread", markdown.stdout)
        self.assertIn("only in B: medium, 1 thread", markdown.stdout)
        text = self.Compare(before, after)
        self.assertEqual(text.returncode, 0, text.stderr)
        lines = [line.split() for line in text.stdout.splitlines()]
        for row in expected:
            self.assertIn(" ".join(row).split(), lines)

    def test_TwoSingleResultsAreComparedWhateverTheirThreadCounts(self):
        a = self.Write("a.json", [BenchRun("large", 15, [Result("dod", 100.0, 99.0, 101.0)])])
        b = self.Write("b.json", [BenchRun("large", 4, [Result("dod", 300.0, 290.0, 310.0)])])
        run = self.Compare(a, b, "--markdown")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("| large, 15 threads / large, 4 threads | dod | 100.0 | 300.0 | 3.000 | slower |", run.stdout)

    def test_RefusesResultsOfDifferentScenesUnlessAskedTo(self):
        a = self.Write("a.json", [BenchRun("small", 1, [Result("dod", 100.0, 99.0, 101.0)])])
        cases = [
            {"change": {"voxels": 187}, "error": "voxels 1540"},
            {"change": {"scale": 0.5}, "error": "scale 0.5"},
            {"change": {"jitter": 0.25}, "error": "jitter 0.25"},
        ]
        for case in cases:
            with self.subTest(change=case["change"]):
                b = self.Write("b.json", [BenchRun("small", 1, [Result("dod", 100.0, 99.0, 101.0)], **case["change"])])
                run = self.Compare(a, b)
                self.assertEqual(run.returncode, 1)
                self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)
                self.assertRegex(run.stderr, r"^compare: .*a\.json result 1 \(.*\) and .*b\.json result 1 \(.*\) "
                                             r"are different scenes; --any-scene")
                self.assertIn(case["error"], run.stderr)
                anyway = self.Compare(a, b, "--any-scene", "--markdown")
                self.assertEqual(anyway.returncode, 0, anyway.stderr)
                self.assertIn("| dod | 100.0 | 100.0 | 1.000 | within spread |", anyway.stdout)

    def test_ComparesAHundredThousandResultsInOnePass(self):
        results = [Result("v{}".format(k), 100.0 + k, 99.0 + k, 101.0 + k) for k in range(100_000)]
        a = self.Write("a.json", [BenchRun("small", 1, results)])
        many = [BenchRun("custom", 1, [Result("dod", 1.0, 1.0, 1.0)], scale=k) for k in range(1, 20_001)]
        runsA, runsB = self.Write("runs-a.json", many), self.Write("runs-b.json", many)
        run = subprocess.run([os.path.join(SourceDir, "scripts", "compare"), a, a, "--markdown"], cwd=self.folder,
                             capture_output=True, text=True, timeout=300)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(len([line for line in run.stdout.splitlines() if line.startswith("| small")]), 100_000)
        run = subprocess.run([os.path.join(SourceDir, "scripts", "compare"), runsA, runsB], cwd=self.folder,
                             capture_output=True, text=True, timeout=300)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(len([line for line in run.stdout.splitlines() if line.startswith("scale ")]), 20_000)

    def test_EveryLineItPrintsEscapesWhatItRead(self):
        h = TerminalText
        facts = {"time": h, "commit": h, "compiler": h, "cpu_model": h, "simd": h, "cpus_usable": h}
        files = {
            b"a": [BenchRun("small", 1, [Result("dod", 9.0, 8.0, 9.5), Result(h, 5.0, 4.0, 6.0)], **facts),
                   BenchRun(h, 2, [Result("dod", 1.0, 1.0, 1.0)])],
            b"b": [BenchRun("small", 1, [Result("dod", 9.0, 8.0, 9.5)]), BenchRun(h + "B", 3, [])],
            b"other": [BenchRun(h + "C", 5, []), BenchRun("small", 9, [])],
            b"scene": [BenchRun(h, 1, [Result("dod", 1.0, 1.0, 1.0)], voxels=187)],
            b"median": [BenchRun("small", 1, [{"logic": h}])],
            b"min": [BenchRun("small", 1, [{"logic": h, "median_us": 1.0, "min_us": h}])],
        }
        path = lambda kind: os.path.join(os.fsencode(self.folder), kind + b"-" + TerminalName + b".json")
        for kind, runs in files.items():
            with open(path(kind), "w") as f:
                f.write("\n".join(json.dumps(run) for run in runs) + "\n")
        for kind, data in ((b"text", b'{"scene":\n'), (b"latin1", b'{"scene": "\xe9"}')):
            with open(path(kind), "wb") as f:
                f.write(data)
        cases = [
            {"args": [path(b"a"), path(b"b")], "code": 0},
            {"args": [path(b"a"), path(b"b"), b"--markdown"], "code": 0},
            {"args": [path(b"a"), path(b"other")], "code": 1},
            {"args": [path(b"scene"), path(b"a")[:-5] + b"-single.json"], "code": 1},
            {"args": [path(b"a"), path(b"median")], "code": 1},
            {"args": [path(b"a"), path(b"min")], "code": 1},
            {"args": [path(b"a"), path(b"text")], "code": 1},
            {"args": [path(b"a"), path(b"latin1")], "code": 1},
            {"args": [path(b"a"), path(b"missing")], "code": 1},
            {"args": [path(b"a"), path(b"b"), h.encode("utf-8")], "code": 1},
        ]
        with open(path(b"a")[:-5] + b"-single.json", "w") as f:
            f.write(json.dumps(BenchRun(h, 1, [Result("dod", 1.0, 1.0, 1.0)])) + "\n")
        for case in cases:
            with self.subTest(args=case["args"]):
                run = RunBytes("compare", case["args"], self.folder)
                self.assertEqual(run.returncode, case["code"], run.stderr)
                AssertPrintable(self, run)
                if case["code"]:
                    self.assertEqual(len(run.stderr.decode().split("\n")), 2, run.stderr)
        run = RunBytes("compare", [path(b"a"), path(b"b")], self.folder)
        self.assertIn("only in A: \\x1b]0;TITLE\\x07\\x1b[31mRED\\nforged\\r\\u2028sep", run.stdout.decode())

    def test_AFifoIsRefusedWithoutReleasingItsWaitingWriter(self):
        good = self.Write("good.json", [BenchRun("small", 1, [Result("dod", 1.0, 1.0, 1.0)])])
        fifo = os.path.join(self.folder, "fifo.json")
        AssertFifoRefusedUnopened(self, fifo, lambda: self.Compare(good, fifo))

    def test_ClosedStandardOutputEndsQuietlyWithExitCodeThree(self):
        good = self.Write("good.json", [BenchRun("small", 1, [Result("dod", 1.0, 1.0, 1.0)])])
        for closed in ClosedOutputs:
            with self.subTest(closed=closed):
                run = RunWithClosedOutput(closed, [os.path.join(SourceDir, "scripts", "compare"), good, good],
                                          self.folder, dict(os.environ))
                self.assertEqual((run.returncode, run.stderr), (3, b""))

    def test_RefusesMalformedValuesNamingTheFileAndTheField(self):
        good = self.Write("good.json", [BenchRun("small", 1, [Result("dod", 1.0, 1.0, 1.0)])])
        cases = [
            {"name": "min-string.json", "text": '{"scene": "small", "results": [{"logic": "dod", "median_us": 1.0, '
                                                '"min_us": "0.5"}]}', "error": "dod: min_us is not a time"},
            {"name": "median-1e400.json", "text": '{"scene": "small", "results": [{"logic": "dod", '
                                                  '"median_us": 1e400}]}', "error": "dod: median_us is not a time"},
            {"name": "digits.json", "text": '{"scene": "small", "results": [{"logic": "dod", "median_us": ' + "7" * 5000
                                            + "}]}", "error": "dod: median_us is not a time"},
            {"name": "voxel-digits.json", "text": '{"scene": "small", "voxels": ' + "7" * 5000 + ', "results": []}',
             "error": "voxels is not a whole number"},
            {"name": "scene-number.json", "text": '{"scene": 3, "results": []}', "error": "scene is not a name"},
            {"name": "scene-dict.json", "text": '{"scene": {"name": "small"}, "results": []}',
             "error": "scene is not a name"},
            {"name": "deep.json", "text": "[" * 100_000 + "]" * 100_000, "error": "not a JSON document: nested"},
            {"name": "nan.json", "text": '{"scene": "small", "results": [{"logic": "dod", "median_us": 1, '
                                         '"p90_us": NaN}]}', "error": "dod: p90_us is not a time"},
        ]
        for case in cases:
            with self.subTest(name=case["name"]):
                with open(os.path.join(self.folder, case["name"]), "w") as f:
                    f.write(case["text"])
                run = self.Compare(good, case["name"])
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)
                self.assertTrue(run.stderr.startswith("compare: {}: ".format(case["name"])), run.stderr)
                self.assertIn(case["error"], run.stderr)
                self.assertLess(len(run.stderr), 400)

    def test_RefusesWhatIsNotABenchmarkResultWithOneLine(self):
        good = self.Write("good.json", [BenchRun("small", 1, [Result("dod", 1.0, 1.0, 1.0)])])
        self.Write("text.json", [])
        with open(os.path.join(self.folder, "text.json"), "w") as f:
            f.write('{"scene": "small",\n "results": [}\n')
        self.Write("other.json", [{"name": "something else"}])
        self.Write("nomedian.json", [BenchRun("small", 1, [{"logic": "dod"}])])
        self.Write("large.json", [BenchRun("large", 1, [Result("dod", 1.0, 1.0, 1.0)]),
                                  BenchRun("large", 2, [Result("dod", 1.0, 1.0, 1.0)])])
        cases = [
            {"args": [good, "missing.json"], "error": "missing.json: no such file"},
            {"args": [good, "/dev/zero"], "error": "/dev/zero: not a regular file"},
            {"args": [good, "text.json"], "error": "text.json:2: not a JSON document"},
            {"args": [good, "other.json"], "error": "other.json: result 1: not a voxelbench-bench --json result"},
            {"args": [good, "nomedian.json"], "error": "dod has no median_us"},
            {"args": [good, "large.json"], "error": "hold no scene in common"},
            {"args": [good], "error": "the following arguments are required"},
        ]
        for case in cases:
            with self.subTest(args=case["args"]):
                run = self.Compare(*case["args"])
                self.assertNotEqual(run.returncode, 0)
                self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)
                self.assertTrue(run.stderr.startswith("compare: "), run.stderr)
                self.assertIn(case["error"], run.stderr)


if __name__ == "__main__":
    SourceDir, BuildDir = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
