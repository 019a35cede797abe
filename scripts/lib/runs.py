"""What the report runs and what it got: the plan (scenes, sweep scales, thread counts,
profiling runs), the benchmark runs and the program's profiling runs, each JSON and CSV kept
in the output folder as it arrives.
"""

import os
import sys
import tempfile
from decimal import Decimal
from typing import Any, Dict, List, Optional, Tuple

import outdir
import profiles as Profiles
from files import Fail, ReadRegularFile
from runner import Bench, BenchRun, LastLine, RunChild, XServer

# The sweep's scales (the named scenes are 1.0, 1.4 and 1.8); --quick takes the first two.
SweepScales = ["0.25", "0.5", "0.75", "1", "1.4", "1.8", "2.2", "2.6", "3"]
# A variant is left out of the sweep once it would take longer per Update than this.
SweepBudgetSeconds = 5.0
SceneScales = {"small": "1", "medium": "1.4", "large": "1.8"}
ProfileLogics = ["ood", "dod"]
ProfileSceneOptions = {"small": "SMALL", "medium": "MEDIUM", "large": "LARGE"}
ThreadsVariant = "dod"
# The z = 0 plane of the lattice holds the light at angle 0, where dod's rows take their literal
# path; it is measured against a typical point of the orbit.
SpecialAngles = ["0", "45"]


def ThreadsText(count: int) -> str:
    return "1 thread" if count == 1 else "{} threads".format(count)


def CpusText(count: int) -> str:
    return "1 usable CPU" if count == 1 else "{} usable CPUs".format(count)


def NsPer(result: Dict[str, Any], count: int, time: str = "median_us") -> float:
    """Nanoseconds of one of the benchmark's times per pair or per ray, with more digits than
    the four the benchmark prints."""
    return float(result[time]) * 1000.0 / count if count else 0.0


def Predict(latest: Optional[Tuple[float, float, int]], scale: float) -> float:
    """Seconds per Update at scale, from the variant's last one: pairs grow about as scale^6."""
    if latest is None:
        return 0.0
    lastScale, nsPerPair, pairs = latest
    return nsPerPair * pairs * (scale / lastScale) ** 6 / 1e9


def ThreadCounts(cpus: int, quick: bool) -> List[int]:
    """The thread counts of the threads runs: powers of two below the usable CPUs, then all (0)."""
    counts = [] if cpus == 1 else [0]
    if not quick:
        counts = [n for n in (2, 4, 8, 16, 32, 64, 128, 256) if n < cpus] + counts
    return counts


class Plan:
    """What a full or a --quick report runs."""

    def __init__(self, quick: bool, variants: List[str], cpus: int) -> None:
        self.quick = quick
        self.scenes = ["small"] if quick else ["small", "medium", "large"]
        self.threadsScene = "small" if quick else "large"
        self.sweepScales = SweepScales[:2] if quick else SweepScales
        self.frames = 10 if quick else 100
        self.threadCounts = ThreadCounts(cpus, quick)
        self.variants = variants
        # Runs of the one-thread scene run after the first: how much a figure moves run to run.
        self.repeats = 1 if quick else 2
        # The ladder's last step, the last variant on all cores, needs more than one.
        self.ladderThreads = cpus > 1
        self.specialScene = self.threadsScene
        self.specialPasses = 1 if quick else 2

    def BenchSteps(self) -> int:
        sceneScales = [SceneScales[scene] for scene in self.scenes]
        sweep = sum(len(self.variants) for s in self.sweepScales if s not in sceneScales)
        ladder = (self.repeats + (1 if self.ladderThreads else 0)) * len(self.scenes)
        special = self.specialPasses * len(SpecialAngles)
        return 2 * len(self.scenes) + ladder + special + sweep + len(self.threadCounts)

    def ProfilingSteps(self) -> int:
        return len(ProfileLogics) * len(self.scenes)


class Progress:
    def __init__(self, total: int = 0) -> None:
        self.total = total
        self.done = 0

    def Step(self, text: str) -> None:
        self.done += 1
        sys.stderr.write("[{}/{}] {}\n".format(self.done, self.total, text))
        sys.stderr.flush()


class Results:
    """Every run the report made, as the benchmark and the program wrote them."""

    def __init__(self, cpus: int) -> None:
        self.cpus = cpus  # until the first all-threads run says how many the benchmark may use
        self.sceneRuns: Dict[Tuple[str, str], BenchRun] = {}  # (scene, "1" or "all") -> run
        self.sweepRuns: List[BenchRun] = []  # runs at one thread, by scale
        self.skipped: List[Tuple[str, str, float]] = []  # (variant, scale, predicted seconds)
        self.threadRuns: List[BenchRun] = []
        self.repeatRuns: Dict[str, List[BenchRun]] = {}  # scene -> the one-thread run made again
        self.ladderRuns: Dict[str, BenchRun] = {}  # scene -> the last variant on all cores and on one
        self.specialRuns: List[Tuple[str, BenchRun]] = []  # (angle, run) of the pinned light
        self.profiles: List[Profiles.Profile] = []

    def First(self) -> BenchRun:
        return next(iter(self.sceneRuns.values()))


class BenchRuns:
    """The benchmark's runs: every variant on each scene, the scale sweep, the thread counts."""

    def __init__(self, bench: Bench, plan: Plan, results: Results, out: outdir.OutputFolder,
                 progress: Progress) -> None:
        self.bench, self.plan, self.results, self.out, self.progress = bench, plan, results, out, progress

    def Run(self) -> None:
        self.RunScenes()
        self.RunRepeats()
        self.RunLadder()
        self.RunSpecial()
        self.RunSweep()
        self.RunThreads()

    def Bench(self, arguments: List[str], name: str) -> BenchRun:
        text, run = self.bench.Run(arguments)
        self.out.Write("data/" + name + ".json", text)
        return run

    def RunScenes(self) -> None:
        for scene in self.plan.scenes:
            for threads, key in ((1, "1"), (0, "all")):
                shown = ThreadsText(threads or self.results.cpus)
                self.progress.Step("{} scene, all variants, {}".format(scene, shown))
                arguments = ["--scene", scene, "--logic", "all", "--threads", str(threads)]
                run = self.Bench(arguments, "scene-{}-{}".format(scene, key))
                if threads == 0 and "cpus_usable" in run:
                    self.results.cpus = int(run["cpus_usable"])
                self.results.sceneRuns[(scene, key)] = run

    def RunRepeats(self) -> None:
        for scene in self.plan.scenes:
            for k in range(2, self.plan.repeats + 2):
                self.progress.Step("{} scene, all variants, 1 thread, run {}".format(scene, k))
                arguments = ["--scene", scene, "--logic", "all", "--threads", "1"]
                run = self.Bench(arguments, "repeat-{}-{}".format(scene, k))
                self.results.repeatRuns.setdefault(scene, []).append(run)

    def RunLadder(self) -> None:
        """The ladder's last step: its last variant on all cores against itself on one thread,
        in the same rounds."""
        if not self.plan.ladderThreads:
            return
        variant = self.bench.variants[-1]
        for scene in self.plan.scenes:
            self.progress.Step("{} scene, {}, all CPUs and 1 thread".format(scene, variant))
            arguments = ["--scene", scene, "--logic", variant, "--threads", "0"]
            self.results.ladderRuns[scene] = self.Bench(arguments, "ladder-{}-all".format(scene))

    def RunSpecial(self) -> None:
        """dod with the light pinned in the lattice's z = 0 plane and at a typical point, one
        run after the other, twice over: runs of one point cannot share rounds."""
        scene = self.plan.specialScene
        for k in range(self.plan.specialPasses):
            for angle in SpecialAngles:
                self.progress.Step("{} scene, {}, light at {} degrees".format(scene, ThreadsVariant, angle))
                arguments = ["--scene", scene, "--logic", ThreadsVariant, "--threads", "1", "--angle", angle]
                run = self.Bench(arguments, "angle-{}-{}-{}".format(scene, angle, k + 1))
                self.results.specialRuns.append((angle, run))

    def RunSweep(self) -> None:
        latest: Dict[str, Tuple[float, float, int]] = {}  # variant -> its largest scene so far
        reused = {run["scale"]: run for (scene, key), run in self.results.sceneRuns.items() if key == "1"}
        for scale in self.plan.sweepScales:
            if Decimal(scale) in reused:
                runs = [reused[Decimal(scale)]]
            else:
                runs = [run for run in (self.SweepRun(v, scale, latest) for v in self.bench.variants) if run]
            for run in runs:
                self.results.sweepRuns.append(run)
                for result in run["results"]:
                    latest[result["logic"]] = (float(scale), NsPer(result, run["pairs"]), run["pairs"])

    def SweepRun(self, variant: str, scale: str, latest: Dict[str, Tuple[float, float, int]]) -> Optional[BenchRun]:
        predicted = Predict(latest.get(variant), float(scale))
        label = "scale {}, {}, 1 thread".format(scale, variant)
        if predicted > SweepBudgetSeconds:
            self.progress.Step("{}: skipped, about {:.1f} s per Update".format(label, predicted))
            self.results.skipped.append((variant, scale, predicted))
            return None
        self.progress.Step(label)
        repeat = 5 if predicted < 0.5 else 3 if predicted < 2.0 else 1
        arguments = ["--scale", scale, "--logic", variant, "--threads", "1", "--repeat", str(repeat)]
        return self.Bench(arguments, "sweep-{}-{}".format(scale, variant))

    def RunThreads(self) -> None:
        for threads in self.plan.threadCounts:
            shown = ThreadsText(threads or self.results.cpus)
            self.progress.Step("{} scene, {}, {}".format(self.plan.threadsScene, ThreadsVariant, shown))
            arguments = ["--scene", self.plan.threadsScene, "--logic", ThreadsVariant, "--threads", str(threads)]
            self.results.threadRuns.append(self.Bench(arguments, "threads-{}".format(threads or "all")))


def UserXauthority() -> Dict[str, str]:
    """The user's own X cookies, named for a child whose HOME is not the user's: without
    XAUTHORITY, X clients look for them in HOME/.Xauthority."""
    home = os.environ.get("HOME")
    if os.environ.get("XAUTHORITY") or not home or not os.path.isfile(os.path.join(home, ".Xauthority")):
        return {}
    return {"XAUTHORITY": os.path.join(home, ".Xauthority")}


class ProfilingRuns:
    """The program's profiling mode for each logic and scene, on the display there is or on
    an X server of the report's own."""

    def __init__(self, programDir: str, plan: Plan, results: Results, out: outdir.OutputFolder,
                 progress: Progress) -> None:
        self.programDir, self.plan, self.results, self.out, self.progress = programDir, plan, results, out, progress

    def Run(self) -> None:
        if os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY"):
            self.RunAll(UserXauthority())
        else:
            with XServer() as server:
                self.RunAll(server.Environment())

    def RunAll(self, display: Dict[str, str]) -> None:
        for logic in ProfileLogics:
            for scene in self.plan.scenes:
                self.progress.Step("profiling {}, {} scene, {} frames".format(logic, scene, self.plan.frames))
                self.results.profiles.append(self.Profile(logic, scene, display))

    def Profile(self, logic: str, scene: str, display: Dict[str, str]) -> Profiles.Profile:
        """One profiling run with a HOME of its own, removed however the report ends; its
        report (and detail report) are copied into profiles/."""
        command = ["./voxelbench", "-profiling", str(self.plan.frames), "-" + logic]
        command += ["-scene", ProfileSceneOptions[scene]]
        with tempfile.TemporaryDirectory(prefix="voxelbench-report-") as home:
            env = dict(os.environ, HOME=home, **display)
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
