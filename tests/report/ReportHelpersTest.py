"""The scripts' pure helpers, one table of worked cases each: the report's figures and table
headers, the thinning of long profiles, the refusals of outputs, gnuplot quoting, compare's
verdicts and scene checks.

Usage: ReportHelpersTest.py SOURCE_DIR
"""

import json
import os
import sys
import tempfile
import unittest

SourceDir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
sys.path.insert(0, os.path.join(SourceDir, "scripts", "lib"))

import charts  # noqa: E402
import compare  # noqa: E402
import files  # noqa: E402
import gnuplot  # noqa: E402
import machine  # noqa: E402
import outdir  # noqa: E402
import profiles  # noqa: E402
import runs  # noqa: E402
import tables  # noqa: E402
import why  # noqa: E402


class ReportFiguresTest(unittest.TestCase):
    def test_NsPerDividesMicrosecondsIntoNanosecondsPerItem(self):
        cases = [
            {"result": {"median_us": 2371.6}, "count": 2371600, "time": "median_us", "ns": 1.0},
            {"result": {"min_us": "8406.2", "median_us": 9000}, "count": 1540, "time": "min_us", "ns": 5458.571},
            {"result": {"median_us": 5.0}, "count": 0, "time": "median_us", "ns": 0.0},
        ]
        for case in cases:
            with self.subTest(case=case):
                self.assertAlmostEqual(runs.ns_per(case["result"], case["count"], case["time"]), case["ns"], places=3)

    def test_WorkingSetTextPicksTheUnitAtEachBoundary(self):
        cases = [
            {"bytes": 0, "text": "0 B"},
            {"bytes": 1023, "text": "1023 B"},
            {"bytes": 1024, "text": "1.0 KiB"},
            {"bytes": 1540 * 52, "text": "78.2 KiB"},
            {"bytes": (1 << 20) - 1, "text": "1024.0 KiB"},
            {"bytes": 1 << 20, "text": "1.00 MiB"},
            {"bytes": 3 * (1 << 20) + (1 << 19), "text": "3.50 MiB"},
        ]
        for case in cases:
            with self.subTest(case=case):
                self.assertEqual(tables.working_set_text(case["bytes"]), case["text"])

    def test_CountsReadAsWords(self):
        cases = [
            {"count": 1, "threads": "1 thread", "cpus": "1 usable CPU"},
            {"count": 2, "threads": "2 threads", "cpus": "2 usable CPUs"},
            {"count": 15, "threads": "15 threads", "cpus": "15 usable CPUs"},
        ]
        for case in cases:
            with self.subTest(case=case):
                self.assertEqual(runs.threads_text(case["count"]), case["threads"])
                self.assertEqual(runs.cpus_text(case["count"]), case["cpus"])

    def test_PredictGrowsWithTheSixthPowerOfTheScale(self):
        # 2 ns a pair over 10^6 pairs is 2 ms; twice the scale is 64 times that.
        self.assertEqual(runs.predict(None, 2.0), 0.0)
        self.assertAlmostEqual(runs.predict((1.0, 2.0, 10**6), 1.0), 0.002)
        self.assertAlmostEqual(runs.predict((1.0, 2.0, 10**6), 2.0), 0.128)

    def test_ThreadCountsArePowersOfTwoBelowTheCpusThenAll(self):
        cases = [
            {"cpus": 1, "quick": False, "counts": []},
            {"cpus": 2, "quick": True, "counts": [0]},
            {"cpus": 15, "quick": True, "counts": [0]},
            {"cpus": 15, "quick": False, "counts": [2, 4, 8, 0]},
            {"cpus": 16, "quick": False, "counts": [2, 4, 8, 0]},
            {"cpus": 17, "quick": False, "counts": [2, 4, 8, 16, 0]},
        ]
        for case in cases:
            with self.subTest(case=case):
                self.assertEqual(runs.plan_thread_counts(case["cpus"], case["quick"]), case["counts"])

    def test_QuickPlanCountsOneProgressLinePerRun(self):
        plan = runs.Plan(True, ["ood", "dod", "pruned"], 2)
        # The small scene at 1 and all threads, once more at 1, the last variant on all CPUs, the
        # light at two pinned angles, scales 0.25 and 0.5 for each variant, one threads run.
        self.assertEqual(plan.bench_steps(), 2 + 1 + 1 + 2 + 2 * 3 + 1)
        self.assertEqual(runs.Plan(True, ["ood", "dod", "pruned"], 1).bench_steps(), 2 + 1 + 0 + 2 + 2 * 3)
        self.assertEqual(plan.profiling_steps(), 2)

    def test_ThreadReferenceIsTheMedianOfTheOneThreadRounds(self):
        cases = [
            {"run": {"thread_reference": {"median_us": 120.5}}, "reference": 120.5},
            {"run": {}, "reference": "-"},
            {"run": {"thread_reference": 3}, "reference": "-"},
        ]
        for case in cases:
            with self.subTest(case=case):
                self.assertEqual(tables.thread_reference(case["run"]), case["reference"])

    def test_VariantsSharedBytesAndSweepPointsKeepTheirOrder(self):
        sweep = [
            {"voxels": 800, "results": [{"logic": "dod", "bytes_per_voxel": 24, "median_us": 9},
                                        {"logic": "ood", "bytes_per_voxel": 52, "median_us": 90}]},
            {"voxels": 100, "results": [{"logic": "pruned", "bytes_per_voxel": 24, "median_us": 1},
                                        {"logic": "dod", "bytes_per_voxel": 24, "median_us": 2}]},
        ]
        self.assertEqual(tables.variants_of(sweep), ["dod", "ood", "pruned"])
        self.assertEqual(tables.shared_bytes(sweep), [(24, ["dod", "pruned"]), (52, ["ood"])])
        points = tables.sweep_points(sweep, "dod", lambda run, r: float(r["median_us"]))
        self.assertEqual(points, [(100, 2.0), (800, 9.0)])


class WhyBudgetTest(unittest.TestCase):
    def test_OnlyTheLargeSceneIsLeftOutForTime(self):
        cases = [
            {"scene": "small", "seconds": 1e6, "skipped": False},
            {"scene": "medium", "seconds": 1e6, "skipped": False},
            {"scene": "large", "seconds": why.BUDGET_SECONDS, "skipped": False},
            {"scene": "large", "seconds": why.BUDGET_SECONDS + 1, "skipped": True},
        ]
        for case in cases:
            with self.subTest(case=case):
                self.assertEqual(why.is_skipped(case["scene"], case["seconds"]), case["skipped"])


class TableHeaderTest(unittest.TestCase):
    def test_HeaderStripsTheMarkersAndRightAlignsTheirColumns(self):
        cases = [
            {"columns": ["scene", "threads>", "ratio", "median>"],
             "lines": ["| scene | threads | ratio | median |", "| --- | ---: | --- | ---: |"]},
            {"columns": ["a>b", "x >"], "lines": ["| a>b | x  |", "| --- | ---: |"]},
            {"columns": ["median_us, 15 threads>"], "lines": ["| median_us, 15 threads |", "| ---: |"]},
        ]
        for case in cases:
            with self.subTest(case=case):
                self.assertEqual(tables.header(case["columns"]), case["lines"])

    def test_SectionIsAHeadingASentenceAndAHeader(self):
        self.assertEqual(tables.section_lines("Scenes", "Runs.", ["logic", "n>"]),
                         ["", "## Scenes", "", "Runs.", "", "| logic | n |", "| --- | ---: |"])
        self.assertEqual(tables.cache_name("L1"), "L1 data")
        self.assertEqual(tables.cache_name("L2"), "L2")


class MachineTest(unittest.TestCase):
    def test_SizesReadAndWrittenAsTheKernelAndTheReportWriteThem(self):
        cases = [
            {"text": "48K", "bytes": 48 << 10}, {"text": "1024K", "bytes": 1 << 20}, {"text": "32M", "bytes": 32 << 20},
            {"text": " 512 B ", "bytes": 512}, {"text": "1.5M", "bytes": 0}, {"text": "", "bytes": 0},
        ]
        for case in cases:
            with self.subTest(case=case):
                self.assertEqual(machine.size_bytes(case["text"]), case["bytes"])
        self.assertEqual([machine.size_text(n) for n in (49152, 1 << 20, 1536, 100)],
                         ["48 KiB", "1 MiB", "1536 B", "100 B"])


class ThinnedTest(unittest.TestCase):
    def Thin(self, values, size, pieces=1):
        thinned = profiles.Thinned(size)
        step = max(1, -(-len(values) // pieces))
        for at in range(0, len(values), step):
            piece = values[at : at + step]
            thinned.add(range(at, at + len(piece)), piece)
        return thinned.finish(), thinned.count

    def test_EachBucketKeepsItsMinimumAndMaximumInFrameOrder(self):
        cases = [
            {"values": [5, 6, 7], "size": 1, "points": [(0, 5), (1, 6), (2, 7)]},
            {"values": [5, 9, 1, 4, 4, 4, 2], "size": 3, "points": [(1, 9), (2, 1), (3, 4), (6, 2)]},
            # A lone spike survives however long the report is.
            {"values": [1] * 500 + [900] + [1] * 499, "size": 100,
             "points": [(k * 100, 1) for k in range(5)] + [(500, 900), (501, 1)] +
                       [(k * 100, 1) for k in range(6, 10)]},
            {"values": [], "size": 4, "points": []},
        ]
        for case in cases:
            for pieces in (1, 3):
                with self.subTest(values=case["values"][:8], size=case["size"], pieces=pieces):
                    points, count = self.Thin(case["values"], case["size"], pieces)
                    self.assertEqual(points, case["points"])
                    self.assertEqual(count, len(case["values"]))

    def test_BucketSizeKeepsEveryLineWithinTheLimit(self):
        for lines in (0, 1, profiles.MAX_BUCKETS, profiles.MAX_BUCKETS + 1, 5_000_000):
            with self.subTest(lines=lines):
                size = profiles.bucket_size(lines)
                self.assertLessEqual(-(-lines // size), profiles.MAX_BUCKETS)
                self.assertEqual(size == 1, lines <= profiles.MAX_BUCKETS)

    def test_DetailReportIsNamedBesideItsReport(self):
        self.assertEqual(profiles.detail_beside("a/profiling_x.csv"), "a/profiling_x_detail.csv")
        self.assertEqual(profiles.detail_beside("run"), "run_detail.csv")

    def test_ProgramNamesGiveLogicSceneAndDate(self):
        stem = "profiling_logic_dod_scene_2_samples_50_2026_12_31_18_31_03"
        dated = "2026-12-31 18:31:03"
        cases = [
            {"name": stem + ".csv", "date": dated},
            {"name": stem + "_detail.csv", "date": dated},
            # A name already taken gets the first free number, its detail report beside it.
            {"name": stem + "_2.csv", "date": dated + " report 2"},
            {"name": stem + "_2_detail.csv", "date": dated + " report 2"},
            {"name": stem + "_12.csv", "date": dated + " report 12"},
        ]
        for case in cases:
            with self.subTest(name=case["name"]):
                report = profiles.Profile(os.path.join("a", case["name"]))
                self.assertEqual((report.logic, report.scene, report.date), ("dod", "2", case["date"]))
                self.assertEqual(report.base(), "dod, medium scene")

    def test_NamesNotTheProgramsAreShownAsTheyAre(self):
        stem = "profiling_logic_dod_scene_2_samples_50_2026_12_31_18_31_03"
        for name in (stem + "_.csv", stem + "_2x.csv", stem + "_2_3.csv", stem + "_detail_2.csv", "mine_2.csv"):
            with self.subTest(name=name):
                report = profiles.Profile(name)
                self.assertEqual((report.logic, report.scene, report.date), (None, None, None))
                self.assertEqual(report.base(), name[: -len(".csv")].removesuffix("_detail"))

    def test_ANumberedReportIsToldApartFromItsNamesake(self):
        stem = "profiling_logic_ood_scene_1_samples_4_2024_03_05_07_08_09"
        reports = [profiles.Profile(os.path.join("a", stem + end)) for end in (".csv", "_2.csv")]
        profiles.label_profiles(reports)
        self.assertEqual([p.label for p in reports],
                         ["ood, small scene (2024-03-05 07:08:09)", "ood, small scene (2024-03-05 07:08:09 report 2)"])

    def test_LabelsAreDistinctEvenForOneLogicSceneAndDate(self):
        name = "profiling_logic_dod_scene_1_samples_4_2024_03_05_07_08_09.csv"
        reports = [profiles.Profile(os.path.join(folder, name)) for folder in ("a", "b", "b")]
        reports.append(profiles.Profile("mine.csv"))
        profiles.label_profiles(reports)
        labels = [p.label for p in reports]
        self.assertEqual(len(set(labels)), 4, labels)
        self.assertTrue(labels[0].startswith("dod, small scene ("), labels)
        self.assertEqual(labels[3], "mine")


class ChartHelpersTest(unittest.TestCase):
    def test_EveryLineHasAColourAndDashOfItsOwn(self):
        styles = [charts.line_style(k) for k in range(len(gnuplot.COLOURS) * len(charts.DASHES))]
        self.assertEqual(len(set(styles)), len(styles))
        for k in range(len(styles) - 1):
            colour, dash = styles[k].split(" dt ")
            nextColour, nextDash = styles[k + 1].split(" dt ")
            self.assertNotEqual(colour, nextColour)
            self.assertNotEqual(dash, nextDash)

    def test_WholeStepGivesAtMostTwelveWholeTicks(self):
        cases = [
            {"low": 0, "high": 3, "step": 1}, {"low": 0, "high": 12, "step": 1}, {"low": 0, "high": 13, "step": 2},
            {"low": 0, "high": 99, "step": 10}, {"low": 0, "high": 4_999_999, "step": 500000},
        ]
        for case in cases:
            with self.subTest(case=case):
                self.assertEqual(charts.whole_step(case["low"], case["high"]), case["step"])

    def test_GrowthExponentIsTheSlopeOfTheLogLogFit(self):
        cases = [
            {"points": [(10, 100), (100, 10000), (1000, 10**6)], "exponent": 2.0},
            {"points": [(1, 3), (4, 6)], "exponent": 0.5},
            {"points": [(5, 1), (5, 2)], "exponent": None},
            {"points": [(0, 1), (-1, 2)], "exponent": None},
        ]
        for case in cases:
            with self.subTest(case=case):
                exponent = charts.growth_exponent(case["points"])
                if case["exponent"] is None:
                    self.assertIsNone(exponent)
                else:
                    self.assertAlmostEqual(exponent, case["exponent"])

    def test_SpansDecadesAndTitled(self):
        self.assertTrue(charts.spans_decades([1, 10]))
        self.assertFalse(charts.spans_decades([1, 9.9]))
        self.assertFalse(charts.spans_decades([0, 100]))
        self.assertEqual(charts.titled("Speedup (large scene)", "2 usable CPUs"),
                         "Speedup (large scene; 2 usable CPUs)")
        self.assertEqual(charts.titled("Frames", "1 usable CPU"), "Frames (1 usable CPU)")
        self.assertEqual(charts.titled("Frames", ""), "Frames")

    def test_QuoteLeavesGnuplotNothingToEvaluate(self):
        cases = [
            {"text": "plain", "quoted": "'plain'"},
            {"text": "it's `x` @m $(y)", "quoted": "'it''s `x` @m $(y)'"},
            {"text": "two\nlines", "quoted": "'two' . \"\\n\" . 'lines'"},
            {"text": "bell\x07", "quoted": "'bell?'"},
        ]
        for case in cases:
            with self.subTest(case=case):
                self.assertEqual(gnuplot.quote(case["text"]), case["quoted"])

    def test_DataBlockTakesOnlyNumbers(self):
        self.assertEqual(gnuplot.data_block("d", [(1, 0.5), (2, "?")]), ["$d << EOD", "1 0.5", "2 ?", "EOD"])
        for cell in ("1", True, None, "x"):
            with self.subTest(cell=cell):
                with self.assertRaises(ValueError):
                    gnuplot.data_block("d", [(1, cell)])


class FilesTest(unittest.TestCase):
    def test_ShownEscapesWhatATerminalWouldAct(self):
        cases = [
            {"path": "plain/name.csv", "shown": "plain/name.csv"},
            {"path": "esc\x1b[2J", "shown": "esc\\x1b[2J"},
            {"path": "line\nfeed\r", "shown": "line\\nfeed\\r"},
            {"path": b"bad\xffbyte", "shown": "bad\\xffbyte"},
        ]
        for case in cases:
            with self.subTest(case=case):
                self.assertEqual(files.printable(case["path"]), case["shown"])

    def test_SizeLimitText(self):
        self.assertEqual([files.size_limit_text(n) for n in (64 << 20, 1 << 20, 4096, 1000)],
                         ["64 MiB", "1 MiB", "4 KiB", "1000 bytes"])

    def test_OnlyANewNameOrARegularFileThatIsNoInputMayBeWritten(self):
        with tempfile.TemporaryDirectory() as top:
            path = lambda name: os.path.join(top, name)
            with open(path("old.svg"), "w") as f:
                f.write("old\n")
            with open(path("input.csv"), "w") as f:
                f.write("1\n")
            os.symlink(path("old.svg"), path("link.svg"))
            os.symlink(path("nowhere"), path("dangling.svg"))
            os.symlink(path("input.csv"), path("input-link.svg"))
            os.mkfifo(path("fifo.svg"))
            os.mkdir(path("folder.svg"))
            cases = [
                {"name": "new.svg", "refusal": None},
                {"name": "old.svg", "refusal": None},
                {"name": "input.csv", "refusal": "is one of the inputs"},
                {"name": "input-link.svg", "refusal": "is one of the inputs"},
                {"name": "link.svg", "refusal": "a link"},
                {"name": "dangling.svg", "refusal": "a link"},
                {"name": "fifo.svg", "refusal": "not a regular file"},
                {"name": "folder.svg", "refusal": "a folder"},
                {"name": "missing/new.svg", "refusal": "its folder does not exist"},
            ]
            for case in cases:
                with self.subTest(name=case["name"]):
                    refusal = files.output_refusal(path(case["name"]), [path("input.csv")])
                    if case["refusal"] is None:
                        self.assertIsNone(refusal)
                    else:
                        self.assertTrue(refusal and refusal.startswith(case["refusal"]), refusal)
            self.assertIsNotNone(files.output_refusal("/dev/null"))

    def test_MarkerNamesOnlyFilesOfTheFolderAndItsSubfolders(self):
        cases = [
            {"entry": "report.md", "plain": True}, {"entry": "data/scene-small-1.json", "plain": True},
            {"entry": "profiles/x.csv", "plain": True}, {"entry": "../victim.txt", "plain": False},
            {"entry": "data/../../v", "plain": False}, {"entry": "other/x", "plain": False},
            {"entry": "/etc/passwd", "plain": False}, {"entry": "", "plain": False},
            {"entry": "a\x1bb", "plain": False}, {"entry": "data/x/y", "plain": False},
        ]
        for case in cases:
            with self.subTest(entry=case["entry"]):
                self.assertEqual(outdir.plain_name(case["entry"]), case["plain"])


class CompareHelpersTest(unittest.TestCase):
    def test_VerdictNeedsTheSpreadsToPart(self):
        a = {"median_us": 100.0, "min_us": 95.0, "p90_us": 110.0}
        cases = [
            {"b": {"median_us": 120.0, "min_us": 111.0, "p90_us": 130.0}, "verdict": "slower"},
            {"b": {"median_us": 80.0, "min_us": 70.0, "p90_us": 94.0}, "verdict": "faster"},
            {"b": {"median_us": 105.0, "min_us": 110.0, "p90_us": 130.0}, "verdict": "within spread"},
            {"b": {"median_us": 90.0, "min_us": 80.0, "max_us": 95.0}, "verdict": "within spread"},
            {"b": {"median_us": 111.0}, "verdict": "slower"},
        ]
        for case in cases:
            with self.subTest(b=case["b"]):
                self.assertEqual(compare.verdict(a, case["b"]), case["verdict"])

    def test_ScenesDifferByVoxelsScaleOrJitter(self):
        base = {"scene": "small", "voxels": 1540, "scale": 1, "jitter": 0, "threads": 1}
        cases = [
            {"change": {}, "same": True},
            {"change": {"threads": 15}, "same": True},
            {"change": {"voxels": 187}, "same": False},
            {"change": {"scale": 0.5}, "same": False},
            {"change": {"jitter": 0.25}, "same": False},
        ]
        for case in cases:
            with self.subTest(change=case["change"]):
                self.assertEqual(compare.same_scene(base, dict(base, **case["change"])), case["same"])

    def test_NumbersTooLongForAnIntegerArriveAsFloats(self):
        decoded = compare.json_decoder().decode('[12, {}, NaN, 1e400]'.format("9" * 5000))
        self.assertEqual(decoded[0], 12)
        self.assertEqual(decoded[1], float("inf"))
        self.assertFalse(any(compare.is_number(v) for v in decoded[1:]))
        self.assertFalse(compare.is_number(True))
        self.assertEqual(json.loads("[1]"), [1])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
