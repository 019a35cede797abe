"""scripts/report's simulated counts (--quick --why-only, the small scene) end to end: one
table row per variant the benchmark lists, each counting one round Update (two count twice
one, read from callgrind's own files), dod's instructions per pair below ood's, a chart with
each variant's working set in its legend, and without valgrind a note instead of a failure.

Usage: WhyScriptTest.py SOURCE_DIR BUILD_DIR
"""

import glob
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ElementTree

import FakeValgrind
import Processes

SourceDir = BuildDir = None
SvgNamespace = "{http://www.w3.org/2000/svg}"


def ReportCommand(out):
    return [sys.executable, os.path.join(SourceDir, "scripts", "lib", "report.py"), "--quick", "--why-only",
            "--build", BuildDir, "--", out]


def Report(out, path=None):
    """scripts/lib/report.py --quick --why-only, as scripts/report runs it, with PATH replaced."""
    env = dict(os.environ)
    if path is not None:
        env["PATH"] = path
    return subprocess.run(ReportCommand(out), env=env, capture_output=True, text=True, timeout=900)


def Text(path):
    with open(path, errors="replace") as f:
        return f.read()


def WhyRows(markdown):
    """The simulated-count table's body rows as {column: cell}."""
    lines = [line for line in markdown.splitlines() if line.startswith("|")]
    cells = [[cell.strip() for cell in line.strip("|").split("|")] for line in lines]
    header = cells[0]
    # Several columns are named "per pair": each takes the name of the count before it.
    names = [name if name != "per pair" else header[k - 1] + " per pair" for k, name in enumerate(header)]
    return [dict(zip(names, row)) for row in cells[2:]]


def Number(cell):
    return float(cell.replace(",", ""))


def CallgrindSummary(path):
    """{event: count} of a callgrind output file, read here on its own."""
    with open(path) as f:
        lines = f.read().splitlines()
    events = next(line for line in lines if line.startswith("events:")).split()[1:]
    values = [int(v) for v in next(line for line in lines if line.startswith("summary:")).split()[1:]]
    return dict(zip(events, values + [0] * (len(events) - len(values))))


def Legend(path):
    entries = []
    for group in ElementTree.parse(path).getroot().iter(SvgNamespace + "g"):
        if group.get("id", "").startswith("gnuplot_plot_"):
            entries += ["".join(t.itertext()).strip() for t in group.iter(SvgNamespace + "text")]
    return entries


@unittest.skipUnless(shutil.which("valgrind"), "valgrind is not installed (scripts/deps why)")
class WhyTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temporary = tempfile.TemporaryDirectory(prefix="voxelbench-why-test-")
        cls.out = os.path.join(cls.temporary.name, "why")
        cls.report = Report(cls.out)
        bench = os.path.join(BuildDir, "bench", "voxelbench-bench")
        cls.listed = subprocess.run([bench, "--list"], capture_output=True, text=True, timeout=60).stdout.split()

    @classmethod
    def tearDownClass(cls):
        cls.temporary.cleanup()

    def setUp(self):
        self.assertEqual(self.report.returncode, 0, self.report.stderr)
        with open(os.path.join(self.out, "why.md")) as f:
            self.markdown = f.read()
        self.rows = WhyRows(self.markdown)

    def Data(self, variant, updates, kind):
        return os.path.join(self.out, "data", "why-small-{}-{}.{}".format(variant, updates, kind))

    def test_RowsAreTheVariantsTheBenchmarkLists(self):
        self.assertEqual([(row["scene"], row["logic"]) for row in self.rows], [("small", v) for v in self.listed])

    def test_TwoUpdatesCountTwiceOne(self):
        for variant in self.listed:
            with self.subTest(variant=variant):
                one = CallgrindSummary(self.Data(variant, 1, "callgrind"))
                two = CallgrindSummary(self.Data(variant, 2, "callgrind"))
                for event in ("Ir", "Dr"):
                    self.assertGreater(one[event], 0)
                    self.assertAlmostEqual(two[event] / one[event], 2.0, delta=0.06)
        self.assertIn("in every row: yes.", self.markdown)

    def test_CountsAreOneUpdatesPerPairOfTheScene(self):
        # The table's counts are the one-Update file's; per pair divides by the benchmark's pairs.
        for row in self.rows:
            with self.subTest(variant=row["logic"]):
                counts = CallgrindSummary(self.Data(row["logic"], 1, "callgrind"))
                with open(self.Data(row["logic"], 1, "json")) as f:
                    pairs = json.load(f)["pairs"]
                self.assertEqual(Number(row["instructions"]), counts["Ir"])
                self.assertEqual(Number(row["D1 misses"]), counts["D1mr"] + counts["D1mw"])
                self.assertEqual(Number(row["LL misses"]), counts["DLmr"] + counts["DLmw"])
                self.assertAlmostEqual(Number(row["instructions per pair"]) / (counts["Ir"] / pairs), 1.0, delta=0.01)

    def test_DodNeedsFewerInstructionsPerPairThanOod(self):
        perPair = {row["logic"]: Number(row["instructions per pair"]) for row in self.rows}
        self.assertLess(perPair["dod"], perPair["ood"])

    def test_SaysTheFiguresAreSimulatedAndForWhichInstructionSet(self):
        with open(self.Data("dod", 1, "json")) as f:
            simd = json.load(f)["simd"]
        self.assertIn("simulated, not measured", self.markdown)
        self.assertIn("SIMD target {} under valgrind".format(simd), self.markdown)

    def test_ChartLegendGivesEachVariantsWorkingSet(self):
        legend = Legend(os.path.join(self.out, "why.svg"))
        for row in self.rows:
            with self.subTest(variant=row["logic"]):
                workingSet = row["working set"].split(" = ")[1]
                self.assertIn("{} D1 (working set {})".format(row["logic"], workingSet), legend)


class WhyWithoutValgrindTest(unittest.TestCase):
    def test_SaysValgrindIsMissingAndStillWritesItsPage(self):
        with tempfile.TemporaryDirectory(prefix="voxelbench-why-test-") as folder:
            empty = os.path.join(folder, "bin")
            os.mkdir(empty)
            run = Report(os.path.join(folder, "why"), path=empty)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertIn("valgrind is not installed", run.stderr)
            with open(os.path.join(folder, "why", "why.md")) as f:
                self.assertIn("This step did not run: valgrind is not installed", f.read())
            self.assertFalse(os.path.exists(os.path.join(folder, "why", "why.svg")))


class WhyStoppedTest(unittest.TestCase):
    """Runs under valgrind that are ended (the report stopped, or one run failed) are asked
    to end and given time to clean up; a failure is named in why.md, which is still written."""

    def setUp(self):
        self.temporary = tempfile.TemporaryDirectory(prefix="voxelbench-why-stop-")
        self.top = self.temporary.name
        self.tmp = os.path.join(self.top, "tmp")
        os.mkdir(self.tmp)
        self.env = dict(os.environ, TMPDIR=self.tmp, PATH=FakeValgrind.Install(self.top) + os.pathsep +
                        os.environ.get("PATH", ""))

    def tearDown(self):
        self.temporary.cleanup()

    def Marks(self):
        return glob.glob(os.path.join(self.tmp, FakeValgrind.MarkPrefix + "*"))

    def AssertNothingLeft(self, starts):
        """No file in TMPDIR, and none of the processes ({pid: start time}) still running."""
        self.assertEqual(os.listdir(self.tmp), [])
        running = lambda: [pid for pid, start in starts.items() if Processes.Running(pid, start)]
        deadline = time.monotonic() + 60
        while running() and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(running(), [])

    def test_AStoppedReportEndsItsRunsUnderValgrindCleanly(self):
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGQUIT, signal.SIGHUP):
            with self.subTest(signal=number.name):
                out = os.path.join(self.top, "why-" + number.name)
                # Ctrl-C as at a terminal, even when this test runs in a background job that ignores it.
                report = subprocess.Popen(ReportCommand(out), env=self.env, stdout=subprocess.PIPE,
                                          stderr=subprocess.PIPE, text=True,
                                          preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
                try:
                    deadline = time.monotonic() + 300
                    while not self.Marks():
                        self.assertIsNone(report.poll(), "the report ended before valgrind ran")
                        self.assertLess(time.monotonic(), deadline, "no run under valgrind started")
                        time.sleep(0.05)
                    pids = [int(path.rsplit("-", 1)[1]) for path in self.Marks()]
                    starts = {pid: Processes.StartTime(pid) for pid in pids}
                    report.send_signal(number)
                    _, err = report.communicate(timeout=120)
                finally:
                    if report.poll() is None:
                        report.kill()
                        report.communicate()
                self.assertNotEqual(report.returncode, 0)
                self.assertTrue(err.splitlines()[-1].startswith("report: "), err)
                self.assertNotIn("Traceback", err)
                self.AssertNothingLeft(starts)

    @unittest.skipUnless(shutil.which("valgrind"), "valgrind is not installed (scripts/deps why)")
    def test_StoppedDuringTheRealRunsLeavesNoFifosOfValgrinds(self):
        out = os.path.join(self.top, "why-real")
        env = dict(self.env, PATH=os.environ.get("PATH", ""))
        report = subprocess.Popen(ReportCommand(out), env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  text=True)
        try:
            # Each run's own standard error starts with valgrind's banner, once it has started.
            banner = lambda: any("For interactive control" in Text(path)
                                 for path in glob.glob(os.path.join(self.tmp, "voxelbench-why-*", "*", "stderr")))
            deadline = time.monotonic() + 300
            while not banner():
                self.assertIsNone(report.poll(), "the report ended before valgrind ran")
                self.assertLess(time.monotonic(), deadline, "no run under valgrind started")
                time.sleep(0.05)
            # A gdbserver makes its FIFOs as valgrind starts; none come without one.
            deadline = time.monotonic() + 2
            while not glob.glob(os.path.join(self.tmp, "vgdb-pipe-*")) and time.monotonic() < deadline:
                time.sleep(0.01)
            report.send_signal(signal.SIGTERM)
            _, err = report.communicate(timeout=120)
        finally:
            if report.poll() is None:
                report.kill()
                report.communicate()
        self.assertNotIn("Traceback", err)
        self.assertEqual(os.listdir(self.tmp), [])

    def test_AFailedRunIsNamedInWhyMdAndTheOthersEndCleanly(self):
        out = os.path.join(self.top, "why")
        run = subprocess.run(ReportCommand(out), env=dict(self.env, FAKE_VALGRIND_FAILS="1"), capture_output=True,
                             text=True, timeout=300)
        self.assertEqual(run.returncode, 1, run.stderr)
        last = run.stderr.splitlines()[-1]
        self.assertRegex(last, r"^report: the simulated counts stopped short: valgrind --tool=callgrind "
                               r"voxelbench-bench .*--repeat 1 .*ended with 1: fake valgrind: refused; "
                               r".*why\.md says so")
        with open(os.path.join(out, "why.md")) as f:
            self.assertIn("This step did not finish: valgrind --tool=callgrind", f.read())
        self.AssertNothingLeft({})


if __name__ == "__main__":
    SourceDir, BuildDir = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
