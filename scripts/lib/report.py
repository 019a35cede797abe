"""The comparison report behind scripts/report: runs voxelbench-bench and the program's
profiling mode, keeps every JSON and CSV they write, and turns them into report.md and
four SVG charts. The variants come from the benchmark's own output, never from a list here.
"""

import argparse
import glob
import json
import math
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
from decimal import Decimal

import charts

# The sweep's scales (the named scenes are 1.0, 1.4 and 1.8); --quick takes the first two.
SweepScales = ["0.25", "0.5", "0.75", "1", "1.4", "1.8", "2.2", "2.6", "3"]
# A logic choice is left out of the sweep once the fastest of its variants would take longer.
SweepBudgetSeconds = 5.0
SceneScales = {"small": "1", "medium": "1.4", "large": "1.8"}
ProfileLogics = ["ood", "dod"]
ProfileSceneOptions = {"small": "SMALL", "medium": "MEDIUM", "large": "LARGE"}


def Fail(message):
    raise SystemExit("report: " + message)


class Bench:
    """voxelbench-bench, its --logic choices read from its own usage line."""

    def __init__(self, path):
        self.path = path
        usage = subprocess.run([path, "--help"], capture_output=True, text=True).stdout
        match = re.search(r"--logic ([A-Za-z0-9|_-]+)", usage)
        if not match:
            Fail("cannot read the --logic choices from: " + usage.strip())
        choices = match.group(1).split("|")
        # "all" or "both" runs every variant; the other choices run their own group.
        self.everything = "all" if "all" in choices else "both"
        self.groups = [c for c in choices if c not in ("all", "both")]
        if self.everything not in choices or "dod" not in self.groups:
            Fail("unexpected --logic choices: " + "|".join(choices))

    def Run(self, arguments, jsonPath):
        command = [self.path] + arguments + ["--json"]
        result = subprocess.run(command, capture_output=True, text=True)
        if result.returncode != 0:
            output = result.stdout + result.stderr
            Fail("{} ended with {}:\n{}".format(" ".join(command), result.returncode, output))
        with open(jsonPath, "w") as f:
            f.write(result.stdout)
        run = json.loads(result.stdout, parse_float=Decimal)
        run["command"] = "voxelbench-bench " + " ".join(arguments + ["--json"])
        return run


def NsPerPair(run, result, time="median_us"):
    """From the median (or another of the benchmark's times), with more digits than the four
    the benchmark prints."""
    pairs = run["pairs"]
    return float(result[time]) * 1000.0 / pairs if pairs else 0.0


class Progress:
    def __init__(self, total):
        self.total = total
        self.done = 0

    def Step(self, text):
        self.done += 1
        sys.stderr.write("[{}/{}] {}\n".format(self.done, self.total, text))
        sys.stderr.flush()


def ThreadsText(count):
    return "1 thread" if count == 1 else "{} threads".format(count)


def ReadCpuInfo():
    model = ""
    cores = set()
    physical = core = None
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                key, _, value = line.partition(":")
                key, value = key.strip(), value.strip()
                if key == "model name" and not model:
                    model = value
                elif key == "physical id":
                    physical = value
                elif key == "core id":
                    core = value
                elif not key and physical is not None and core is not None:
                    cores.add((physical, core))
                    physical = core = None
    except OSError:
        pass
    if physical is not None and core is not None:
        cores.add((physical, core))
    return model or "unknown", len(cores)


def SizeBytes(text):
    match = re.fullmatch(r"\s*([0-9]+)\s*([KMG]?)B?\s*", text)
    if not match:
        return 0
    return int(match.group(1)) * {"": 1, "K": 1 << 10, "M": 1 << 20, "G": 1 << 30}[match.group(2)]


def ReadCaches():
    """[(name, bytes)] for the data caches of the first processor: L1d, L2, L3."""
    caches = {}
    for index in sorted(glob.glob("/sys/devices/system/cpu/cpu0/cache/index*")):
        try:
            read = lambda name: open(os.path.join(index, name)).read().strip()
            level, kind, size = read("level"), read("type"), SizeBytes(read("size"))
        except OSError:
            continue
        if kind in ("Data", "Unified") and size:
            caches["L" + level] = size
    if not caches:
        for name, key in (("L1", "LEVEL1_DCACHE_SIZE"), ("L2", "LEVEL2_CACHE_SIZE"), ("L3", "LEVEL3_CACHE_SIZE")):
            result = subprocess.run(["getconf", key], capture_output=True, text=True)
            if result.returncode == 0 and result.stdout.strip().isdigit() and int(result.stdout):
                caches[name] = int(result.stdout)
    return sorted(caches.items())


def SizeText(size):
    for unit, factor in (("MiB", 1 << 20), ("KiB", 1 << 10)):
        if size >= factor and size % factor == 0:
            return "{} {}".format(size // factor, unit)
    return "{} B".format(size)


def Section(title, intro, columns):
    """A heading, a sentence and a table header; a column named with a trailing ">" is right-aligned."""
    names = [c.rstrip(">") for c in columns]
    rule = ["---:" if c.endswith(">") else "---" for c in columns]
    return ["", "## " + title, "", intro, "", Row(names), Row(rule)]


def Row(cells):
    return "| " + " | ".join(str(cell) for cell in cells) + " |"


def CacheName(cache):
    return cache + " data" if cache == "L1" else cache


def WorkingSetText(size):
    if size < 1 << 10:
        return "{} B".format(size)
    if size < 1 << 20:
        return "{:.1f} KiB".format(size / (1 << 10))
    return "{:.2f} MiB".format(size / (1 << 20))


class Report:
    def __init__(self, bench, programDir, outDir, quick):
        self.bench = bench
        self.programDir = programDir
        self.outDir = outDir
        self.quick = quick
        self.dataDir = os.path.join(outDir, "data")
        self.profileDir = os.path.join(outDir, "profiles")
        for folder in (outDir, self.dataDir, self.profileDir):
            os.makedirs(folder, exist_ok=True)
        for old in glob.glob(os.path.join(self.profileDir, "*.csv")) + glob.glob(os.path.join(self.dataDir, "*")):
            os.remove(old)

        self.scenes = ["small"] if quick else ["small", "medium", "large"]
        self.threadsScene = "small" if quick else "large"
        self.sweepScales = SweepScales[:2] if quick else SweepScales
        self.frames = 10 if quick else 100
        self.allThreads = os.cpu_count() or 1
        counts = [] if self.allThreads == 1 else [0]
        if not quick:
            counts = [n for n in (2, 4, 8, 16, 32, 64, 128, 256) if n < self.allThreads] + counts
        self.threadCounts = counts

        self.sceneRuns = {}  # (scene, "1" or "all") -> run
        self.sweepRuns = []  # runs at one thread, by scale
        self.skipped = []  # (group, scale, predicted seconds)
        self.threadRuns = []
        self.profiles = []  # (label, path, times)

        sweepSteps = sum(len(self.bench.groups) for s in self.sweepScales if s not in SceneScales.values())
        total = 2 * len(self.scenes) + sweepSteps + len(self.threadCounts)
        total += len(ProfileLogics) * len(self.scenes)
        self.progress = Progress(total)

    def Json(self, name):
        return os.path.join(self.dataDir, name + ".json")

    def RunScenes(self):
        for scene in self.scenes:
            for threads, key in ((1, "1"), (0, "all")):
                shown = ThreadsText(threads or self.allThreads)
                self.progress.Step("{} scene, {}, {}".format(scene, self.bench.everything, shown))
                arguments = ["--scene", scene, "--logic", self.bench.everything, "--threads", str(threads)]
                jsonPath = self.Json("scene-{}-{}".format(scene, key))
                self.sceneRuns[(scene, key)] = self.bench.Run(arguments, jsonPath)

    def RunSweep(self):
        latest = {}  # variant -> (scale, ns per pair, pairs) of its largest scene so far
        members = {}  # --logic group -> the variants it ran
        reused = {run["scale"]: run for (scene, key), run in self.sceneRuns.items() if key == "1"}
        for scale in self.sweepScales:
            runs = []
            if Decimal(scale) in reused:
                runs.append(reused[Decimal(scale)])
            else:
                for group in self.bench.groups:
                    predicted = [self.Predict(latest.get(v), float(scale)) for v in members.get(group, [])]
                    label = "scale {}, {}, 1 thread".format(scale, group)
                    if predicted and min(predicted) > SweepBudgetSeconds:
                        self.progress.Step("{}: skipped, about {:.1f} s per Update".format(label, min(predicted)))
                        self.skipped.append((group, scale, min(predicted)))
                        continue
                    self.progress.Step(label)
                    slowest = max(predicted) if predicted else 0.0
                    repeat = 5 if slowest < 0.5 else 3 if slowest < 2.0 else 1
                    arguments = ["--scale", scale, "--logic", group, "--threads", "1", "--repeat", str(repeat)]
                    run = self.bench.Run(arguments, self.Json("sweep-{}-{}".format(scale, group)))
                    members[group] = [r["logic"] for r in run["results"]]
                    runs.append(run)
            for run in runs:
                self.sweepRuns.append(run)
                for result in run["results"]:
                    latest[result["logic"]] = (float(scale), NsPerPair(run, result), run["pairs"])

    @staticmethod
    def Predict(latest, scale):
        """Seconds per Update at scale, from the variant's last one: pairs grow about as scale^6."""
        if latest is None:
            return 0.0
        lastScale, nsPerPair, pairs = latest
        return nsPerPair * pairs * (scale / lastScale) ** 6 / 1e9

    def RunThreads(self):
        for threads in self.threadCounts:
            self.progress.Step(
                "{} scene, dod, {}".format(self.threadsScene, ThreadsText(threads or self.allThreads))
            )
            arguments = ["--scene", self.threadsScene, "--logic", "dod", "--threads", str(threads)]
            self.threadRuns.append(self.bench.Run(arguments, self.Json("threads-{}".format(threads or "all"))))

    def RunProfiling(self):
        display = os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY")
        for logic in ProfileLogics:
            for scene in self.scenes:
                self.progress.Step("profiling {}, {} scene, {} frames".format(logic, scene, self.frames))
                self.profiles.append(self.Profile(logic, scene, bool(display)))

    def Profile(self, logic, scene, display):
        command = ["./voxelbench", "-profiling", str(self.frames), "-" + logic]
        command += ["-scene", ProfileSceneOptions[scene]]
        if not display:
            command = ["xvfb-run", "-a", "-s", "-screen 0 1280x720x24"] + command
        with tempfile.TemporaryDirectory(prefix="voxelbench-report-") as home:
            env = dict(os.environ, HOME=home)
            env.pop("XDG_CONFIG_HOME", None)
            result = subprocess.run(command, cwd=self.programDir, env=env, capture_output=True, text=True)
            found = glob.glob(os.path.join(home, "**", "profiling_*.csv"), recursive=True)
            # The detail file beside the report is not a second report.
            found = [path for path in found if not path.endswith("_detail.csv")]
            if result.returncode != 0 or len(found) != 1:
                output = result.stdout[-2000:] + result.stderr[-2000:]
                shown = " ".join(command)
                Fail("{} ended with {} and {} reports:\n{}".format(shown, result.returncode, len(found), output))
            path = os.path.join(self.profileDir, os.path.basename(found[0]))
            shutil.copyfile(found[0], path)
        return charts.ProfileLabel(path), path, charts.ReadProfile(path)

    # ---- charts -------------------------------------------------------------

    def Variants(self, runs):
        names = []
        for run in runs:
            for result in run["results"]:
                if result["logic"] not in names:
                    names.append(result["logic"])
        return names

    def BytesPerVoxel(self, runs):
        found = {}
        for run in runs:
            for result in run["results"]:
                if "bytes_per_voxel" in result:
                    found.setdefault(result["logic"], result["bytes_per_voxel"])
        return found

    def DrawCharts(self, caches):
        sceneRuns = list(self.sceneRuns.values())
        variants = self.Variants(sceneRuns)
        groups = []
        for scene in self.scenes:
            for key in ("1", "all"):
                run = self.sceneRuns[(scene, key)]
                label = "{}\n{}".format(scene, ThreadsText(run["threads"]))
                groups.append((label, {r["logic"]: float(r["median_us"]) / 1000.0 for r in run["results"]}))
        charts.UpdateTimeChart(groups, variants, os.path.join(self.outDir, "update-time.svg"), self.dataDir)

        sweepVariants = self.Variants(self.sweepRuns)
        series = []
        for variant in sweepVariants:
            points = sorted(
                # The fastest repeat: on a shared machine the median picks up other processes' load.
                (run["voxels"], NsPerPair(run, r, "min_us"))
                for run in self.sweepRuns
                for r in run["results"]
                if r["logic"] == variant
            )
            series.append((variant, points))
        marks = []
        for bytes, names in self.SharedBytes(self.sweepRuns):
            colour = charts.Colour(sweepVariants.index(names[0]))
            for cache, size in caches:
                marks.append((size / bytes, "{} {}: {}".format(cache, SizeText(size), ", ".join(names)), colour))
        charts.NsPerPairChart(series, marks, os.path.join(self.outDir, "ns-per-pair.svg"), self.dataDir)

        single = self.sceneRuns[(self.threadsScene, "1")]
        points = [(1, 1.0)] if any(r["logic"] == "dod" for r in single["results"]) else []
        points += [(run["threads"], float(run["thread_speedup"]))
                   for run in self.threadRuns if "thread_speedup" in run]
        # dod keeps the colour it has in the other charts
        colour = charts.Colour(variants.index("dod")) if "dod" in variants else charts.Colour(0)
        charts.ThreadsChart([("dod", points, colour)], os.path.join(self.outDir, "threads.svg"), self.dataDir)

        profiles = [(path, times) for _, path, times in self.profiles]
        charts.FramesChart(profiles, os.path.join(self.outDir, "frames.svg"), self.dataDir)

    def SharedBytes(self, runs):
        """[(bytes per voxel, [variants that read that much])], in variant order."""
        shared = {}
        for variant, bytes in self.BytesPerVoxel(runs).items():
            shared.setdefault(int(bytes), []).append(variant)
        return list(shared.items())

    # ---- report.md ----------------------------------------------------------

    def Write(self, caches):
        model, physical = ReadCpuInfo()
        simd = next(iter(self.sceneRuns.values()))["simd"]
        allThreads = self.sceneRuns[(self.scenes[0], "all")]["threads"]
        lines = [
            "# Voxelbench comparison report",
            "",
            "Made by `scripts/report{}`. Every number in the tables is the benchmark's own "
            "(`voxelbench-bench --json`, kept in `data/`), except the profiling summary, which is "
            "computed from the program's reports in `profiles/`.".format(" --quick" if self.quick else ""),
            "",
            "## Machine",
            "",
            "| | |",
            "|---|---|",
            "| Processor | {} |".format(model),
            "| Cores | {} hardware threads{} |".format(
                self.allThreads, ", {} physical cores".format(physical) if physical else ""
            ),
            "| SIMD target | {} |".format(simd),
        ]
        lines += ["| {} cache | {} |".format(CacheName(cache), SizeText(size)) for cache, size in caches]
        lines += self.SceneTable(allThreads)
        lines += self.SweepTable(caches)
        lines += self.ThreadsTable()
        lines += self.ProfilingTable()
        lines += [
            "",
            "## Charts",
            "",
            "![Update time per scene and variant](update-time.svg)",
            "",
            "![Nanoseconds per pair against voxel count](ns-per-pair.svg)",
            "",
            "![Speedup against thread count](threads.svg)",
            "",
            "![Frame time against frame number](frames.svg)",
            "",
        ]
        with open(os.path.join(self.outDir, "report.md"), "w") as f:
            f.write("\n".join(lines))

    def SceneTable(self, allThreads):
        intro = (
            "Every variant on each named scene with one thread and with all {} hardware threads "
            "(`voxelbench-bench --scene SCENE --logic {} --threads 1` and `--threads 0`).".format(
                allThreads, self.bench.everything
            )
        )
        wideName = "{} threads".format(allThreads)
        columns = ["scene", "voxels>", "logic", "bytes_per_voxel>", "culled>", "median_us, 1 thread>"]
        columns += ["ns_per_pair, 1 thread>", "median_us, {}>".format(wideName)]
        columns += ["ns_per_pair, {}>".format(wideName)]
        lines = Section("Scenes", intro, columns)
        for scene in self.scenes:
            one, every = self.sceneRuns[(scene, "1")], self.sceneRuns[(scene, "all")]
            wide = {r["logic"]: r for r in every["results"]}
            for r in one["results"]:
                w = wide.get(r["logic"], {})
                cells = [scene, one["voxels"], r["logic"], r.get("bytes_per_voxel", "-"), r["culled"]]
                cells += [r["median_us"]]
                cells += [r["ns_per_pair"], w.get("median_us", "-"), w.get("ns_per_pair", "-")]
                lines.append(Row(cells))
        same = all(run.get("identical", True) for run in self.sceneRuns.values())
        lines += ["", "All variants culled the same voxels in every run: {}.".format("yes" if same else "NO")]
        return lines

    def SweepTable(self, caches):
        intro = (
            "`voxelbench-bench --scale S --logic GROUP --threads 1` for each group of variants; the "
            "working set is voxels x bytes_per_voxel. The named scenes' rows are their one-thread runs above. "
            "The chart's nanoseconds per pair are min_us / pairs, the fastest of the repeats."
        )
        columns = ["scale>", "voxels>", "logic", "bytes_per_voxel>", "median_us>", "min_us>", "ns_per_pair>"]
        columns.append("working set>")
        lines = Section("Scale sweep, one thread", intro, columns)
        for run in sorted(self.sweepRuns, key=lambda run: run["scale"]):
            for r in run["results"]:
                bytes = r.get("bytes_per_voxel")
                workingSet = WorkingSetText(run["voxels"] * int(bytes)) if bytes is not None else "-"
                cells = [run["scale"], run["voxels"], r["logic"], "-" if bytes is None else bytes]
                cells += [r["median_us"], r["min_us"]]
                lines.append(Row(cells + [r["ns_per_pair"], workingSet]))
        for group, scale, seconds in self.skipped:
            lines.append("")
            lines.append(
                "`--logic {}` was not run at scale {}: about {:.1f} s per Update expected.".format(
                    group, scale, seconds
                )
            )
        lines += ["", "Where each working set fills a cache (voxels = cache size / bytes per voxel):", ""]
        lines += [Row(["cache", "size", "bytes_per_voxel", "voxels", "variants"])]
        lines += [Row(["---", "---:", "---:", "---:", "---"])]
        for bytes, names in self.SharedBytes(self.sweepRuns):
            for cache, size in caches:
                lines.append(Row([CacheName(cache), SizeText(size), bytes, size // bytes, ", ".join(names)]))
        return lines

    def ThreadsTable(self):
        single = self.sceneRuns[(self.threadsScene, "1")]
        intro = (
            "`voxelbench-bench --scene {} --logic dod --threads N`; thread_speedup is the benchmark's "
            "own: dod on N threads against dod on one thread in the same run.".format(self.threadsScene)
        )
        lines = Section("Threads, dod on the {} scene".format(self.threadsScene), intro,
                        ["threads>", "median_us>", "thread_speedup>"])
        for r in single["results"]:
            if r["logic"] == "dod":
                lines.append(Row([1, r["median_us"], 1]))
        for run in self.threadRuns:
            for r in run["results"]:
                if r["logic"] == "dod":
                    lines.append(Row([run["threads"], r["median_us"], run.get("thread_speedup", "-")]))
        return lines

    def ProfilingTable(self):
        intro = (
            "`voxelbench -profiling {} -LOGIC -scene SCENE` (one culling thread); frame times in whole "
            "milliseconds.".format(self.frames)
        )
        lines = Section("Profiling mode, {} frames".format(self.frames), intro,
                        ["report", "frames>", "median ms>", "mean ms>", "max ms>"])
        for _, path, times in self.profiles:
            name = os.path.basename(path)
            if not times:
                lines.append(Row([name, 0, "-", "-", "-"]))
                continue
            median, mean = statistics.median(times), statistics.mean(times)
            lines.append(Row([name, len(times), "{:g}".format(median), "{:.1f}".format(mean), max(times)]))
        return lines

    def Make(self):
        self.RunScenes()
        self.RunSweep()
        self.RunThreads()
        self.RunProfiling()
        caches = ReadCaches()
        self.DrawCharts(caches)
        self.Write(caches)


def main(argv):
    parser = argparse.ArgumentParser(prog="report", description="Voxelbench's comparison report.")
    parser.add_argument("--quick", action="store_true", help="a reduced set of runs, for tests")
    parser.add_argument("--build", required=True, help="the build folder holding the binaries")
    parser.add_argument("outdir", help="where report.md and the charts go")
    args = parser.parse_args(argv)
    bench = Bench(os.path.join(args.build, "bench", "voxelbench-bench"))
    Report(bench, os.path.join(args.build, "run"), os.path.abspath(args.outdir), args.quick).Make()
    sys.stderr.write("Wrote {}\n".format(os.path.join(args.outdir, "report.md")))


if __name__ == "__main__":
    main(sys.argv[1:])
