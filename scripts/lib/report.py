"""The comparison report behind scripts/report: runs voxelbench-bench and the program's
profiling mode, keeps every JSON and CSV they write, and turns them into report.md and
five SVG charts. The variants come from `voxelbench-bench --list`, never from a list here.
"""

import argparse
import json
import os
import signal
import statistics
import subprocess
import sys
import tempfile
from decimal import Decimal

import charts
import gnuplot
import machine
import outdir
import profiles as Profiles
import why
from files import Fail, Main, ReadRegularFile, Shown

# The sweep's scales (the named scenes are 1.0, 1.4 and 1.8); --quick takes the first two.
SweepScales = ["0.25", "0.5", "0.75", "1", "1.4", "1.8", "2.2", "2.6", "3"]
# A variant is left out of the sweep once it would take longer per Update than this.
SweepBudgetSeconds = 5.0
SceneScales = {"small": "1", "medium": "1.4", "large": "1.8"}
ProfileLogics = ["ood", "dod"]
ProfileSceneOptions = {"small": "SMALL", "medium": "MEDIUM", "large": "LARGE"}
ThreadsVariant = "dod"


def LastLine(text):
    lines = [line for line in text.strip().splitlines() if line.strip()]
    return Shown(lines[-1][:300]) if lines else "no output"


def RunChild(command, **options):
    """subprocess.run in a process group of its own, so that when the report is stopped the
    child goes too, with everything it started (xvfb-run's server, the program)."""
    child = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True,
                             **options)
    try:
        out, err = child.communicate()
    except BaseException:
        for number, wait in ((signal.SIGTERM, 10), (signal.SIGKILL, None)):
            try:
                os.killpg(child.pid, number)
                child.wait(timeout=wait)
                break
            except ProcessLookupError:
                break
            except subprocess.TimeoutExpired:
                continue
        raise
    return child.returncode, out, err


class Bench:
    """voxelbench-bench and the variants it lists."""

    def __init__(self, path):
        self.path = path
        code, out, err = RunChild([path, "--list"])
        names = out.decode("utf-8", "replace").split()
        if code != 0 or not names:
            Fail("{} --list ended with {}: {}".format(Shown(path), code, LastLine(err.decode("utf-8", "replace"))))
        self.variants = names

    def Run(self, arguments):
        """The run's JSON text and the document read from it (floats kept as written)."""
        command = [self.path] + arguments + ["--json"]
        code, out, err = RunChild(command)
        shown = "voxelbench-bench " + " ".join(arguments + ["--json"])
        if code != 0:
            Fail("{} ended with {}: {}".format(shown, code, LastLine(err.decode("utf-8", "replace"))))
        try:
            run = json.loads(out, parse_float=Decimal)
        except ValueError as error:
            Fail("{} wrote no JSON document: {}".format(shown, error))
        run["command"] = shown
        return out, run


def NsPer(run, result, count, time="median_us"):
    """Nanoseconds of one of the benchmark's times per pair or per ray, with more digits than
    the four the benchmark prints."""
    return float(result[time]) * 1000.0 / count if count else 0.0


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


def CpusText(count):
    return "1 usable CPU" if count == 1 else "{} usable CPUs".format(count)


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


def ThreadReference(run):
    """The one-thread median the run's thread speedup was measured against, in the same rounds."""
    return run.get("thread_reference", {}).get("median_us", "-")


def Caches(run):
    """[(name, bytes)] of the data caches, as the benchmark read them or else from this machine."""
    found = run.get("caches")
    if isinstance(found, dict) and found:
        names = {"L1d": "L1"}
        return sorted((names.get(k, k), int(v)) for k, v in found.items() if int(v) > 0)
    return machine.ReadCaches()


class Report:
    def __init__(self, bench, programDir, out, quick):
        self.bench = bench
        self.programDir = programDir
        self.out = out
        self.quick = quick

        self.scenes = ["small"] if quick else ["small", "medium", "large"]
        self.threadsScene = "small" if quick else "large"
        self.sweepScales = SweepScales[:2] if quick else SweepScales
        self.frames = 10 if quick else 100
        # Until the first run says how many CPUs the benchmark may use.
        self.cpus = machine.UsableCpus()
        counts = [] if self.cpus == 1 else [0]
        if not quick:
            counts = [n for n in (2, 4, 8, 16, 32, 64, 128, 256) if n < self.cpus] + counts
        self.threadCounts = counts

        self.sceneRuns = {}  # (scene, "1" or "all") -> run
        self.sweepRuns = []  # runs at one thread, by scale
        self.skipped = []  # (variant, scale, predicted seconds)
        self.threadRuns = []
        self.profiles = []

        sceneScales = [SceneScales[scene] for scene in self.scenes]
        sweepSteps = sum(len(self.bench.variants) for s in self.sweepScales if s not in sceneScales)
        total = 2 * len(self.scenes) + sweepSteps + len(self.threadCounts)
        total += len(ProfileLogics) * len(self.scenes)
        self.why = why.Step(self.bench.path, self.bench.variants, self.scenes, self.out)
        self.progress = Progress(total + self.why.StepCount())
        self.why.progress = self.progress.Step

    def Bench(self, arguments, name):
        text, run = self.bench.Run(arguments)
        self.out.Write("data/" + name + ".json", text)
        return run

    def RunScenes(self):
        for scene in self.scenes:
            for threads, key in ((1, "1"), (0, "all")):
                self.progress.Step("{} scene, all variants, {}".format(scene, ThreadsText(threads or self.cpus)))
                arguments = ["--scene", scene, "--logic", "all", "--threads", str(threads)]
                run = self.Bench(arguments, "scene-{}-{}".format(scene, key))
                if threads == 0 and "cpus_usable" in run:
                    self.cpus = int(run["cpus_usable"])
                self.sceneRuns[(scene, key)] = run

    def RunSweep(self):
        latest = {}  # variant -> (scale, ns per pair, pairs) of its largest scene so far
        reused = {run["scale"]: run for (scene, key), run in self.sceneRuns.items() if key == "1"}
        for scale in self.sweepScales:
            if Decimal(scale) in reused:
                runs = [reused[Decimal(scale)]]
            else:
                runs = [run for run in (self.SweepRun(v, scale, latest) for v in self.bench.variants) if run]
            for run in runs:
                self.sweepRuns.append(run)
                for result in run["results"]:
                    latest[result["logic"]] = (float(scale), NsPer(run, result, run["pairs"]), run["pairs"])

    def SweepRun(self, variant, scale, latest):
        predicted = self.Predict(latest.get(variant), float(scale))
        label = "scale {}, {}, 1 thread".format(scale, variant)
        if predicted > SweepBudgetSeconds:
            self.progress.Step("{}: skipped, about {:.1f} s per Update".format(label, predicted))
            self.skipped.append((variant, scale, predicted))
            return None
        self.progress.Step(label)
        repeat = 5 if predicted < 0.5 else 3 if predicted < 2.0 else 1
        arguments = ["--scale", scale, "--logic", variant, "--threads", "1", "--repeat", str(repeat)]
        return self.Bench(arguments, "sweep-{}-{}".format(scale, variant))

    @staticmethod
    def Predict(latest, scale):
        """Seconds per Update at scale, from the variant's last one: pairs grow about as scale^6."""
        if latest is None:
            return 0.0
        lastScale, nsPerPair, pairs = latest
        return nsPerPair * pairs * (scale / lastScale) ** 6 / 1e9

    def RunThreads(self):
        for threads in self.threadCounts:
            shown = ThreadsText(threads or self.cpus)
            self.progress.Step("{} scene, {}, {}".format(self.threadsScene, ThreadsVariant, shown))
            arguments = ["--scene", self.threadsScene, "--logic", ThreadsVariant, "--threads", str(threads)]
            self.threadRuns.append(self.Bench(arguments, "threads-{}".format(threads or "all")))

    def RunProfiling(self):
        display = os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY")
        for logic in ProfileLogics:
            for scene in self.scenes:
                self.progress.Step("profiling {}, {} scene, {} frames".format(logic, scene, self.frames))
                self.profiles.append(self.Profile(logic, scene, bool(display)))

    def Profile(self, logic, scene, display):
        """One profiling run with a HOME of its own, removed however the report ends; its
        report (and detail report) are copied into profiles/."""
        command = ["./voxelbench", "-profiling", str(self.frames), "-" + logic]
        command += ["-scene", ProfileSceneOptions[scene]]
        if not display:
            command = ["xvfb-run", "-a", "-s", "-screen 0 1280x720x24"] + command
        with tempfile.TemporaryDirectory(prefix="voxelbench-report-") as home:
            env = dict(os.environ, HOME=home)
            env.pop("XDG_CONFIG_HOME", None)
            code, out, err = RunChild(command, cwd=self.programDir, env=env)
            found = []
            for folder, _, names in os.walk(home):
                found += [os.path.join(folder, n) for n in names if n.startswith("profiling_") and n.endswith(".csv")]
            reports = [p for p in found if not p.endswith(Profiles.DetailSuffix)]
            if code != 0 or len(reports) != 1:
                Fail("{} ended with {} and {} reports: {}".format(
                    " ".join(command), code, len(reports), LastLine((out + err).decode("utf-8", "replace"))))
            copied = []
            for path in found:
                copied.append(self.out.Write("profiles/" + os.path.basename(path), ReadRegularFile(path)))
        return Profiles.ReadProfile(next(p for p in copied if not p.endswith(Profiles.DetailSuffix)))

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

    def Chart(self, name, script):
        self.out.Write("data/" + name + ".gp", script)
        self.out.Write(name + ".svg", gnuplot.Draw(script, name + ".svg"))

    def DrawCharts(self, caches):
        cpus = CpusText(self.cpus)
        sceneRuns = list(self.sceneRuns.values())
        variants = self.Variants(sceneRuns)
        groups = []
        for scene in self.scenes:
            for key in ("1", "all"):
                run = self.sceneRuns[(scene, key)]
                label = "{}\n{}".format(scene, ThreadsText(run["threads"]))
                groups.append((label, {r["logic"]: float(r["median_us"]) / 1000.0 for r in run["results"]}))
        self.Chart("update-time", charts.UpdateTimeChart(groups, variants, cpus))

        sweepVariants = self.Variants(self.sweepRuns)
        colours = {v: gnuplot.Colour(k) for k, v in enumerate(sweepVariants)}
        perUpdate = [(v, self.SweepPoints(v, lambda run, r: float(r["median_us"]))) for v in sweepVariants]
        self.Chart("scale", charts.ScaleChart(perUpdate, cpus))

        # The fastest repeat: on a shared machine the median picks up other processes' load.
        perPair = [(v, self.SweepPoints(v, lambda run, r: NsPer(run, r, run["pairs"], "min_us")))
                   for v in sweepVariants]
        perRay = [(v, self.SweepPoints(v, lambda run, r: NsPer(run, r, run["voxels"], "min_us")), colours[v])
                  for v in sweepVariants if v == "pruned"]
        marks = []
        for bytes, names in self.SharedBytes(self.sweepRuns):
            for cache, size in caches:
                label = "{} {}: {}".format(cache, machine.SizeText(size), ", ".join(names))
                marks.append((size / bytes, label, colours[names[0]]))
        self.Chart("ns-per-pair", charts.NsPerPairChart(perPair, marks, perRay, cpus))

        points = [(1, 1.0)] + [(run["threads"], float(run["thread_speedup"]))
                               for run in self.threadRuns if "thread_speedup" in run]
        # The variant keeps the colour it has in the other charts.
        colour = gnuplot.Colour(variants.index(ThreadsVariant) if ThreadsVariant in variants else 0)
        title = "Speedup against thread count ({} scene; {})".format(self.threadsScene, cpus)
        self.Chart("threads", charts.ThreadsChart([(ThreadsVariant, points, colour)], title))

        self.Chart("frames", charts.FramesChart(self.profiles, cpus))

    def SweepPoints(self, variant, value):
        return sorted((run["voxels"], value(run, r)) for run in self.sweepRuns for r in run["results"]
                      if r["logic"] == variant)

    def SharedBytes(self, runs):
        """[(bytes per voxel, [variants that read that much])], in variant order."""
        shared = {}
        for variant, bytes in self.BytesPerVoxel(runs).items():
            shared.setdefault(int(bytes), []).append(variant)
        return list(shared.items())

    # ---- report.md ----------------------------------------------------------

    def Write(self, caches):
        model, physical = machine.ReadCpuInfo()
        first = next(iter(self.sceneRuns.values()))
        model = first.get("cpu_model", model)
        lines = [
            "# Voxelbench comparison report",
            "",
            "Made by `scripts/report{}` with {}. Every number in the tables is the benchmark's own "
            "(`voxelbench-bench --json`, kept in `data/`), except the profiling summary, which is "
            "computed from the program's reports in `profiles/`.".format(
                " --quick" if self.quick else "", CpusText(self.cpus)),
            "",
            "## Machine",
            "",
            "| | |",
            "|---|---|",
            "| Processor | {} |".format(model),
            "| Usable CPUs | {} of {} hardware threads{} |".format(
                self.cpus, os.cpu_count() or "?", ", {} physical cores".format(physical) if physical else ""),
            "| SIMD target | {} |".format(first.get("simd", "?")),
        ]
        for key, name in (("commit", "Commit"), ("compiler", "Compiler"), ("build_type", "Build type"),
                          ("build_flags", "Build flags"), ("compiled_for", "Compiled for"), ("time", "First run")):
            if key in first:
                lines.append("| {} | {} |".format(name, Shown(str(first[key]))))
        lines += ["| {} cache | {} |".format(CacheName(c), machine.SizeText(size)) for c, size in caches]
        lines += self.SceneTable()
        lines += self.SweepTable(caches)
        lines += self.ThreadsTable()
        lines += self.ProfilingTable()
        lines += self.why.Markdown({(scene, r["logic"]): r["ns_per_pair"] for (scene, key), run in self.sceneRuns.items()
                                    if key == "1" for r in run["results"]})
        lines += ["", "## Charts", ""]
        for name, text in (("update-time", "Update time per scene and variant"),
                           ("scale", "Microseconds per Update against voxel count"),
                           ("ns-per-pair", "Nanoseconds per pair against voxel count"),
                           ("threads", "Speedup against thread count"),
                           ("frames", "Frame time against frame number")):
            lines += ["![{}]({}.svg)".format(text, name), ""]
        self.out.Write("report.md", "\n".join(lines))

    def SceneTable(self):
        intro = (
            "Every variant on each named scene with one thread and with all {} "
            "(`voxelbench-bench --scene SCENE --logic all --threads 1` and `--threads 0`). "
            "build_us is the median time of Initialize and first_update_us the first Update after it (allocations, "
            "thread start): one-off costs the Update times leave out. Each run interleaves "
            "its variants round by round; a ratio is the median of the per-round ratios.".format(CpusText(self.cpus))
        )
        wide = ThreadsText(self.sceneRuns[(self.scenes[0], "all")]["threads"])
        columns = ["scene", "voxels>", "logic", "bytes_per_voxel>", "culled>", "build_us, 1 thread>"]
        columns += ["first_update_us, 1 thread>", "median_us, 1 thread>", "ns_per_pair, 1 thread>"]
        columns += ["median_us, {}>".format(wide), "ns_per_pair, {}>".format(wide)]
        lines = Section("Scenes", intro, columns)
        for scene in self.scenes:
            one, every = self.sceneRuns[(scene, "1")], self.sceneRuns[(scene, "all")]
            wideResults = {r["logic"]: r for r in every["results"]}
            for r in one["results"]:
                w = wideResults.get(r["logic"], {})
                cells = [scene, one["voxels"], r["logic"], r.get("bytes_per_voxel", "-"), r["culled"]]
                cells += [r.get("build_us", "-"), r.get("first_update_us", "-"), r["median_us"], r["ns_per_pair"]]
                cells += [w.get("median_us", "-"), w.get("ns_per_pair", "-")]
                lines.append(Row(cells))
        lines += self.RatioTable()
        same = all(run.get("identical", True) for run in self.sceneRuns.values())
        lines += ["", "All variants culled the same voxels in every run: {}.".format("yes" if same else "NO")]
        return lines

    def RatioTable(self):
        """Each ratio the benchmark printed: the median of its per-round ratios and their range."""
        lines = ["", Row(["scene", "threads>", "ratio", "median>", "min>", "max>"]),
                 Row(["---", "---:", "---", "---:", "---:", "---:"])]
        for scene in self.scenes:
            for key in ("1", "all"):
                run = self.sceneRuns[(scene, key)]
                for ratio in run.get("ratios", []):
                    lines.append(Row([scene, run["threads"], ratio.get("name", "?"), ratio.get("median", "-"),
                                      ratio.get("min", "-"), ratio.get("max", "-")]))
        return lines if len(lines) > 3 else []

    def SweepTable(self, caches):
        intro = (
            "`voxelbench-bench --scale S --logic VARIANT --threads 1` for each variant; the working set is "
            "voxels x bytes_per_voxel. The named scenes' rows are their one-thread runs above. The charts' "
            "nanoseconds per pair are min_us / pairs and per ray min_us / voxels, the fastest of the repeats; "
            "each growth exponent is the slope of a least-squares line through log(median_us) against log(voxels)."
        )
        columns = ["scale>", "voxels>", "logic", "bytes_per_voxel>", "median_us>", "min_us>", "ns_per_pair>"]
        columns += ["ns_per_ray>", "working set>"]
        lines = Section("Scale sweep, one thread", intro, columns)
        for run in sorted(self.sweepRuns, key=lambda run: run["scale"]):
            for r in run["results"]:
                bytes = r.get("bytes_per_voxel")
                workingSet = WorkingSetText(run["voxels"] * int(bytes)) if bytes is not None else "-"
                cells = [run["scale"], run["voxels"], r["logic"], "-" if bytes is None else bytes]
                cells += [r["median_us"], r["min_us"], r["ns_per_pair"]]
                cells += ["{:.1f}".format(NsPer(run, r, run["voxels"], "min_us")), workingSet]
                lines.append(Row(cells))
        lines += ["", Row(["logic", "growth exponent"]), Row(["---", "---:"])]
        for variant in self.Variants(self.sweepRuns):
            exponent = charts.GrowthExponent(self.SweepPoints(variant, lambda run, r: float(r["median_us"])))
            lines.append(Row([variant, "-" if exponent is None else "{:.2f}".format(exponent)]))
        for variant, scale, seconds in self.skipped:
            lines += ["", "`--logic {}` was not run at scale {}: about {:.1f} s per Update expected.".format(
                variant, scale, seconds)]
        lines += ["", "Where each working set fills a cache (voxels = cache size / bytes per voxel):", ""]
        lines += [Row(["cache", "size", "bytes_per_voxel", "voxels", "variants"])]
        lines += [Row(["---", "---:", "---:", "---:", "---"])]
        for bytes, names in self.SharedBytes(self.sweepRuns):
            for cache, size in caches:
                lines.append(Row([CacheName(cache), machine.SizeText(size), bytes, size // bytes, ", ".join(names)]))
        return lines

    def ThreadsTable(self):
        intro = (
            "`voxelbench-bench --scene {s} --logic {v} --threads N`. Each row is one run: {v} on one thread "
            "and on N threads in interleaved rounds, so its speedup and its one-thread reference were "
            "measured together; the speedup is the median of the per-round ratios.".format(
                s=self.threadsScene, v=ThreadsVariant)
        )
        lines = Section("Threads, {} on the {} scene ({})".format(ThreadsVariant, self.threadsScene,
                                                                  CpusText(self.cpus)),
                        intro, ["threads>", "median_us, 1 thread>", "median_us, N threads>", "thread_speedup>"])
        for run in self.threadRuns:
            for r in run["results"]:
                if r["logic"] == ThreadsVariant:
                    cells = [run["threads"], ThreadReference(run), r["median_us"], run.get("thread_speedup", "-")]
                    lines.append(Row(cells))
        return lines

    def ProfilingTable(self):
        detailed = all(p.updates for p in self.profiles)
        intro = "`voxelbench -profiling {} -LOGIC -scene SCENE` (one culling thread); ".format(self.frames)
        intro += ("times from the detail reports, in milliseconds." if detailed
                  else "frame times in whole milliseconds.")
        columns = ["report", "frames>", "median ms>", "mean ms>", "max ms>"]
        if detailed:
            columns.append("median update ms>")
        lines = Section("Profiling mode, {} frames".format(self.frames), intro, columns)
        for profile in self.profiles:
            times = [t for _, t in profile.frames]
            median, mean = statistics.median(times), statistics.mean(times)
            cells = [Shown(os.path.basename(profile.path)), len(times), "{:g}".format(median), "{:.1f}".format(mean)]
            cells.append("{:g}".format(max(times)))
            if detailed:
                cells.append("{:.3f}".format(statistics.median(t for _, t in profile.updates)))
            lines.append(Row(cells))
        return lines

    def Make(self):
        self.RunScenes()
        self.RunSweep()
        self.RunThreads()
        self.RunProfiling()
        self.why.Run().Draw()
        caches = Caches(next(iter(self.sceneRuns.values())))
        self.DrawCharts(caches)
        self.Write(caches)


def Run(argv):
    parser = argparse.ArgumentParser(prog="report", description="Voxelbench's comparison report.")
    parser.error = lambda message: Fail(message)
    parser.add_argument("--quick", action="store_true", help="a reduced set of runs, for tests")
    parser.add_argument("--why-only", action="store_true", help="only the simulated counts: why.md and why.svg")
    parser.add_argument("--check", action="store_true", help="only refuse an OUTDIR it may not write into")
    parser.add_argument("--build", help="the build folder holding the binaries")
    parser.add_argument("outdir", help="where report.md and the charts go")
    args = parser.parse_args(argv)
    if args.check:
        outdir.Check(os.path.abspath(args.outdir))
        return
    if not args.build:
        Fail("--build BUILD_DIR is needed")
    out = outdir.OutputFolder(args.outdir)
    bench = Bench(os.path.join(args.build, "bench", "voxelbench-bench"))
    if args.why_only:
        why.WriteAlone(bench.path, bench.variants, ["small"] if args.quick else list(SceneScales), out)
        sys.stderr.write("Wrote {}\n".format(Shown(out.Path("why.md"))))
        return
    Report(bench, os.path.join(args.build, "run"), out, args.quick).Make()
    sys.stderr.write("Wrote {}\n".format(Shown(out.Path("report.md"))))


if __name__ == "__main__":
    Main("report", Run, sys.argv[1:])
