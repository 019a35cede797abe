"""scripts/report --quick and scripts/plot-profile end to end: the files they write, each SVG
well-formed with its axis labels and one legend entry per series, and report.md's scene table
holding one row per scene and variant with the benchmark's own figures.

Usage: ReportScriptsTest.py SOURCE_DIR BUILD_DIR
"""

import glob
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
from decimal import Decimal

SourceDir = BuildDir = None
Charts = ["update-time.svg", "ns-per-pair.svg", "threads.svg", "frames.svg"]


def SvgTexts(path):
    """The legend's entries (the texts inside gnuplot's per-plot groups) and every text of an SVG."""
    root = ElementTree.parse(path).getroot()
    legend, texts = [], []
    for element in root.iter():
        tag = element.tag.rsplit("}", 1)[-1]
        if tag == "text":
            texts.append("".join(element.itertext()).strip())
        elif tag == "g" and element.get("id", "").startswith("gnuplot_plot_"):
            for text in element.iter("{http://www.w3.org/2000/svg}text"):
                entry = "".join(text.itertext()).strip()
                if entry not in legend:
                    legend.append(entry)
    return legend, texts


def TableRows(markdown, heading):
    """The body rows of the first table after the heading, as lists of cells."""
    lines = markdown.splitlines()
    start = lines.index(heading)
    rows = []
    for line in lines[start + 1 :]:
        if line.startswith("#"):
            break
        if line.startswith("|"):
            rows.append([cell.strip() for cell in line.strip("|").split("|")])
        elif rows:
            break
    return rows[2:]  # without the header and the rule


def Environment(home):
    env = dict(os.environ, HOME=home, VOXELBENCH_BUILD_DIR=BuildDir)
    env.pop("XDG_CONFIG_HOME", None)
    return env


class ReportTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temporary = tempfile.TemporaryDirectory(prefix="voxelbench-report-test-")
        cls.out = os.path.join(cls.temporary.name, "out")
        home = os.path.join(cls.temporary.name, "home")
        os.makedirs(home)
        cls.result = subprocess.run(
            [os.path.join(SourceDir, "scripts", "report"), "--quick", cls.out],
            env=Environment(home),
            capture_output=True,
            text=True,
            timeout=600,
        )

    @classmethod
    def tearDownClass(cls):
        cls.temporary.cleanup()

    def Json(self, name):
        with open(os.path.join(self.out, "data", name)) as f:
            return json.load(f, parse_float=Decimal)

    def Variants(self, pattern):
        names = []
        for path in sorted(glob.glob(os.path.join(self.out, "data", pattern))):
            for result in self.Json(os.path.basename(path))["results"]:
                if result["logic"] not in names:
                    names.append(result["logic"])
        return names

    def test_RunsInOneGoWithAProgressLinePerStep(self):
        self.assertEqual(self.result.returncode, 0, self.result.stderr)
        steps = [re.match(r"\[(\d+)/(\d+)\] (.*)", line) for line in self.result.stderr.splitlines()]
        steps = [(int(m.group(1)), int(m.group(2)), m.group(3)) for m in steps if m]
        self.assertGreater(len(steps), 0, self.result.stderr)
        total = steps[0][1]
        self.assertEqual([(k, n) for k, n, _ in steps], [(k + 1, total) for k in range(total)])
        self.assertRegex(steps[0][2], r"^small scene, [a-z]+, 1 thread$")

    def test_WritesTheReportAndFourWellFormedChartsWithLabelledAxesAndEverySeries(self):
        self.assertEqual(self.result.returncode, 0, self.result.stderr)
        sceneVariants = self.Variants("scene-*.json")
        sweepVariants = self.Variants("sweep-*.json")
        self.assertIn("ood", sceneVariants)
        self.assertIn("dod", sceneVariants)
        self.assertEqual(sorted(sweepVariants), sorted(sceneVariants))
        expected = {
            "update-time.svg": (sceneVariants, ["Update time (ms, log scale)", "Scene and threads"]),
            "ns-per-pair.svg": (sweepVariants, ["Voxels in the scene (log scale)", "Nanoseconds per pair"]),
            "threads.svg": (["ideal", "dod"], ["Threads", "Speedup over one thread"]),
            "frames.svg": (["ood, small scene", "dod, small scene"], ["Frame", "Frame time (ms"]),
        }
        self.assertTrue(os.path.isfile(os.path.join(self.out, "report.md")))
        for chart, (series, axes) in expected.items():
            with self.subTest(chart=chart):
                legend, texts = SvgTexts(os.path.join(self.out, chart))
                self.assertEqual(sorted(entry for entry in legend if entry in series), sorted(series))
                for axis in axes:
                    self.assertTrue(any(text.startswith(axis) for text in texts), (axis, texts))

    def test_SceneTableHasOneRowPerSceneAndVariantWithTheBenchmarksFigures(self):
        self.assertEqual(self.result.returncode, 0, self.result.stderr)
        with open(os.path.join(self.out, "report.md")) as f:
            markdown = f.read()
        rows = TableRows(markdown, "## Scenes")
        one = self.Json("scene-small-1.json")
        every = self.Json("scene-small-all.json")
        self.assertEqual([(row[0], row[2]) for row in rows], [("small", r["logic"]) for r in one["results"]])
        wide = {r["logic"]: r for r in every["results"]}
        for row, result in zip(rows, one["results"]):
            with self.subTest(logic=result["logic"]):
                self.assertEqual(int(row[1]), one["voxels"])
                self.assertEqual(int(row[3]), result["bytes_per_voxel"])
                self.assertEqual(int(row[4]), result["culled"])
                self.assertEqual(Decimal(row[5]), result["median_us"])
                self.assertEqual(Decimal(row[6]), result["ns_per_pair"])
                self.assertEqual(Decimal(row[7]), wide[result["logic"]]["median_us"])
                self.assertEqual(Decimal(row[8]), wide[result["logic"]]["ns_per_pair"])
        self.assertIn("| SIMD target | {} |".format(one["simd"]), markdown)
        sweep = TableRows(markdown, "## Scale sweep, one thread")
        sweepFiles = glob.glob(os.path.join(self.out, "data", "sweep-*.json"))
        results = sum(len(self.Json(os.path.basename(p))["results"]) for p in sweepFiles)
        self.assertEqual(len(sweep), results)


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
        with open(path, "w") as f:
            f.write(text)
        return path

    def PlotProfile(self, *args):
        return subprocess.run(
            [os.path.join(SourceDir, "scripts", "plot-profile")] + list(args),
            cwd=self.folder,
            env=Environment(self.home),
            capture_output=True,
            text=True,
            timeout=120,
        )

    def test_OneLinePerReportNamedAfterItsFile(self):
        ood = self.Write("profiling_logic_ood_scene_2_samples_4_2024_03_05_07_08_09.csv", "131\n128\n140\n129\n")
        mine = self.Write("my run.csv", "3\n2\n\n4\n")
        run = self.PlotProfile(ood, mine, "-o", "chart.svg")
        self.assertEqual(run.returncode, 0, run.stderr)
        legend, texts = SvgTexts(os.path.join(self.folder, "chart.svg"))
        self.assertIn("ood, medium scene", legend)
        self.assertIn("my run", legend)
        self.assertTrue(any(text.startswith("Frame time") for text in texts))

    def test_WritesFramesSvgByDefaultAndRefusesALineThatIsNotMilliseconds(self):
        good = self.Write("profiling_logic_dod_scene_3_samples_2_2024_03_05_07_08_09.csv", "7\n8\n")
        run = self.PlotProfile(good)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("dod, large scene", SvgTexts(os.path.join(self.folder, "frames.svg"))[0])
        bad = self.Write("bad.csv", "7\n8 ms\n")
        run = self.PlotProfile(bad, "-o", "bad.svg")
        self.assertNotEqual(run.returncode, 0)
        self.assertIn("bad.csv:2", run.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.folder, "bad.svg")))


if __name__ == "__main__":
    SourceDir, BuildDir = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
