"""What the report runs and what it got: the plan (scenes, sweep scales, thread counts,
profiling runs), the benchmark runs and the program's profiling runs, each JSON and CSV kept
in the output folder as it arrives.
"""

import os
import sys
import tempfile
from decimal import Decimal
from pathlib import Path
from typing import Any, Dict, List, Optional, Tuple

import outdir
import profiles as Profiles
from files import fail, read_regular_file
from runner import Bench, BenchRun, last_line, run_child, XServer

# The sweep's scales (the named scenes are 1.0, 1.4 and 1.8); --quick takes the first two.
SWEEP_SCALES = ["0.25", "0.5", "0.75", "1", "1.4", "1.8", "2.2", "2.6", "3"]
# A variant is left out of the sweep once it would take longer per Update than this.
SWEEP_BUDGET_SECONDS = 5.0
SCENE_SCALES = {"small": "1", "medium": "1.4", "large": "1.8"}
PROFILE_LOGICS = ["ood", "dod"]
PROFILE_SCENE_OPTIONS = {"small": "SMALL", "medium": "MEDIUM", "large": "LARGE"}
THREADS_VARIANT = "dod"
# The z = 0 plane of the lattice holds the light at angle 0, where dod's rows take their literal
# path; it is measured against a typical point of the orbit.
SPECIAL_ANGLES = ["0", "45"]


def threads_text(count: int) -> str:
    return "1 thread" if count == 1 else "{} threads".format(count)


def cpus_text(count: int) -> str:
    return "1 usable CPU" if count == 1 else "{} usable CPUs".format(count)


def ns_per(result: Dict[str, Any], count: int, time: str = "median_us") -> float:
    """Nanoseconds of one of the benchmark's times per pair or per ray, with more digits than
    the four the benchmark prints."""
    return float(result[time]) * 1000.0 / count if count else 0.0


def predict(latest: Optional[Tuple[float, float, int]], scale: float) -> float:
    """Seconds per Update at scale, from the variant's last one: pairs grow about as scale^6."""
    if latest is None:
        return 0.0
    last_scale, ns_per_pair, pairs = latest
    return ns_per_pair * pairs * (scale / last_scale) ** 6 / 1e9


def plan_thread_counts(cpus: int, quick: bool) -> List[int]:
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
        self.threads_scene = "small" if quick else "large"
        self.sweep_scales = SWEEP_SCALES[:2] if quick else SWEEP_SCALES
        self.frames = 10 if quick else 100
        self.thread_counts = plan_thread_counts(cpus, quick)
        self.variants = variants
        # Runs of the one-thread scene run after the first: how much a figure moves run to run.
        self.repeats = 1 if quick else 2
        # The ladder's last step, the last variant on all cores, needs more than one.
        self.ladder_threads = cpus > 1
        self.special_scene = self.threads_scene
        self.special_passes = 1 if quick else 2

    def bench_steps(self) -> int:
        scene_scales = [SCENE_SCALES[scene] for scene in self.scenes]
        sweep = sum(len(self.variants) for s in self.sweep_scales if s not in scene_scales)
        ladder = (self.repeats + (1 if self.ladder_threads else 0)) * len(self.scenes)
        special = self.special_passes * len(SPECIAL_ANGLES)
        return 2 * len(self.scenes) + ladder + special + sweep + len(self.thread_counts)

    def profiling_steps(self) -> int:
        return len(PROFILE_LOGICS) * len(self.scenes)


class Progress:
    def __init__(self, total: int = 0) -> None:
        self.total = total
        self.done = 0

    def step(self, text: str) -> None:
        self.done += 1
        sys.stderr.write("[{}/{}] {}\n".format(self.done, self.total, text))
        sys.stderr.flush()


class Results:
    """Every run the report made, as the benchmark and the program wrote them."""

    def __init__(self, cpus: int) -> None:
        self.cpus = cpus  # until the first all-threads run says how many the benchmark may use
        self.scene_runs: Dict[Tuple[str, str], BenchRun] = {}  # (scene, "1" or "all") -> run
        self.sweep_runs: List[BenchRun] = []  # runs at one thread, by scale
        self.skipped: List[Tuple[str, str, float]] = []  # (variant, scale, predicted seconds)
        self.thread_runs: List[BenchRun] = []
        self.repeat_runs: Dict[str, List[BenchRun]] = {}  # scene -> the one-thread run made again
        self.ladder_runs: Dict[str, BenchRun] = {}  # scene -> the last variant on all cores and on one
        self.special_runs: List[Tuple[str, BenchRun]] = []  # (angle, run) of the pinned light
        self.profiles: List[Profiles.Profile] = []

    def first(self) -> BenchRun:
        return next(iter(self.scene_runs.values()))


class BenchRuns:
    """The benchmark's runs: every variant on each scene, the scale sweep, the thread counts."""

    def __init__(self, bench: Bench, plan: Plan, results: Results, out: outdir.OutputFolder,
                 progress: Progress) -> None:
        self.bench, self.plan, self.results, self.out, self.progress = bench, plan, results, out, progress

    def run(self) -> None:
        self.run_scenes()
        self.run_repeats()
        self.run_ladder()
        self.run_special()
        self.run_sweep()
        self.run_threads()

    def bench_run(self, arguments: List[str], name: str) -> BenchRun:
        text, run = self.bench.run(arguments)
        self.out.write("data/" + name + ".json", text)
        return run

    def run_scenes(self) -> None:
        for scene in self.plan.scenes:
            for threads, key in ((1, "1"), (0, "all")):
                shown = threads_text(threads or self.results.cpus)
                self.progress.step("{} scene, all variants, {}".format(scene, shown))
                arguments = ["--scene", scene, "--logic", "all", "--threads", str(threads)]
                run = self.bench_run(arguments, "scene-{}-{}".format(scene, key))
                if threads == 0 and "cpus_usable" in run:
                    self.results.cpus = int(run["cpus_usable"])
                self.results.scene_runs[(scene, key)] = run

    def run_repeats(self) -> None:
        for scene in self.plan.scenes:
            for k in range(2, self.plan.repeats + 2):
                self.progress.step("{} scene, all variants, 1 thread, run {}".format(scene, k))
                arguments = ["--scene", scene, "--logic", "all", "--threads", "1"]
                run = self.bench_run(arguments, "repeat-{}-{}".format(scene, k))
                self.results.repeat_runs.setdefault(scene, []).append(run)

    def run_ladder(self) -> None:
        """The ladder's last step: its last variant on all cores against itself on one thread,
        in the same rounds."""
        if not self.plan.ladder_threads:
            return
        variant = self.bench.variants[-1]
        for scene in self.plan.scenes:
            self.progress.step("{} scene, {}, all CPUs and 1 thread".format(scene, variant))
            arguments = ["--scene", scene, "--logic", variant, "--threads", "0"]
            self.results.ladder_runs[scene] = self.bench_run(arguments, "ladder-{}-all".format(scene))

    def run_special(self) -> None:
        """dod with the light pinned in the lattice's z = 0 plane and at a typical point, one
        run after the other, twice over: runs of one point cannot share rounds."""
        scene = self.plan.special_scene
        for k in range(self.plan.special_passes):
            for angle in SPECIAL_ANGLES:
                self.progress.step("{} scene, {}, light at {} degrees".format(scene, THREADS_VARIANT, angle))
                arguments = ["--scene", scene, "--logic", THREADS_VARIANT, "--threads", "1", "--angle", angle]
                run = self.bench_run(arguments, "angle-{}-{}-{}".format(scene, angle, k + 1))
                self.results.special_runs.append((angle, run))

    def run_sweep(self) -> None:
        latest: Dict[str, Tuple[float, float, int]] = {}  # variant -> its largest scene so far
        reused = {run["scale"]: run for (scene, key), run in self.results.scene_runs.items() if key == "1"}
        for scale in self.plan.sweep_scales:
            if Decimal(scale) in reused:
                runs = [reused[Decimal(scale)]]
            else:
                runs = [run for run in (self.sweep_run(v, scale, latest) for v in self.bench.variants) if run]
            for run in runs:
                self.results.sweep_runs.append(run)
                for result in run["results"]:
                    latest[result["logic"]] = (float(scale), ns_per(result, run["pairs"]), run["pairs"])

    def sweep_run(self, variant: str, scale: str, latest: Dict[str, Tuple[float, float, int]]) -> Optional[BenchRun]:
        predicted = predict(latest.get(variant), float(scale))
        label = "scale {}, {}, 1 thread".format(scale, variant)
        if predicted > SWEEP_BUDGET_SECONDS:
            self.progress.step("{}: skipped, about {:.1f} s per Update".format(label, predicted))
            self.results.skipped.append((variant, scale, predicted))
            return None
        self.progress.step(label)
        repeat = 5 if predicted < 0.5 else 3 if predicted < 2.0 else 1
        arguments = ["--scale", scale, "--logic", variant, "--threads", "1", "--repeat", str(repeat)]
        return self.bench_run(arguments, "sweep-{}-{}".format(scale, variant))

    def run_threads(self) -> None:
        for threads in self.plan.thread_counts:
            shown = threads_text(threads or self.results.cpus)
            self.progress.step("{} scene, {}, {}".format(self.plan.threads_scene, THREADS_VARIANT, shown))
            arguments = ["--scene", self.plan.threads_scene, "--logic", THREADS_VARIANT, "--threads", str(threads)]
            self.results.thread_runs.append(self.bench_run(arguments, "threads-{}".format(threads or "all")))


def user_xauthority() -> Dict[str, str]:
    """The user's own X cookies, named for a child whose HOME is not the user's: without
    XAUTHORITY, X clients look for them in HOME/.Xauthority."""
    home = os.environ.get("HOME")
    cookies = Path(home) / ".Xauthority" if home else None
    if os.environ.get("XAUTHORITY") or cookies is None or not cookies.is_file():
        return {}
    return {"XAUTHORITY": str(cookies)}


class ProfilingRuns:
    """The program's profiling mode for each logic and scene, on the display there is or on
    an X server of the report's own."""

    def __init__(self, program_dir: str, plan: Plan, results: Results, out: outdir.OutputFolder,
                 progress: Progress) -> None:
        self.program_dir, self.plan, self.results, self.out, self.progress = program_dir, plan, results, out, progress

    def run(self) -> None:
        if os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY"):
            self.run_all(user_xauthority())
        else:
            with XServer() as server:
                self.run_all(server.environment())

    def run_all(self, display: Dict[str, str]) -> None:
        for logic in PROFILE_LOGICS:
            for scene in self.plan.scenes:
                self.progress.step("profiling {}, {} scene, {} frames".format(logic, scene, self.plan.frames))
                self.results.profiles.append(self.profile_run(logic, scene, display))

    def profile_run(self, logic: str, scene: str, display: Dict[str, str]) -> Profiles.Profile:
        """One profiling run with a HOME of its own, removed however the report ends; its
        report (and detail report) are copied into profiles/."""
        command = ["./voxelbench", "-profiling", str(self.plan.frames), "-" + logic]
        command += ["-scene", PROFILE_SCENE_OPTIONS[scene]]
        with tempfile.TemporaryDirectory(prefix="voxelbench-report-") as home:
            env = dict(os.environ, HOME=home, **display)
            env.pop("XDG_CONFIG_HOME", None)
            code, out, err = run_child(command, cwd=self.program_dir, env=env)
            found = [str(p) for p in sorted(Path(home).rglob("profiling_*.csv")) if p.is_file()]
            reports = [p for p in found if not p.endswith(Profiles.DETAIL_SUFFIX)]
            if code != 0 or len(reports) != 1:
                fail("{} ended with {} and {} reports: {}".format(
                    " ".join(command), code, len(reports), last_line((out + err).decode("utf-8", "replace"))))
            copied = []
            for path in found:
                copied.append(self.out.write("profiles/" + Path(path).name, read_regular_file(path)))
        return Profiles.read_profile(next(p for p in copied if not p.endswith(Profiles.DETAIL_SUFFIX)))
