"""The report's "why" step: valgrind's cache simulation (callgrind --cache-sim=yes) counts the
instructions, data reads and cache misses of one Update per variant and scene, on one thread.
It owns the runs under the simulator, their table in report.md and the why.svg chart.

Only the benchmark's round Updates are counted (--toggle-collect on Tmpl::RoundUpdate): the
scene, Initialize and each variant's first Update run uninstrumented for the counts but still
pass through the simulated caches, so the counted Update meets them as the timed one does.
"""

import concurrent.futures
import glob
import json
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path
from typing import Any, Callable, Dict, List, Optional, Tuple

import gnuplot
import machine
import outdir
from charts import plot
from files import fail, read_text, Refused, printable
from runner import hold_stops, start_child, stop_groups
from tables import header, row, working_set_text

# The function of the benchmark that runs exactly one Update of a round.
COUNTED_FUNCTION = "Tmpl::RoundUpdate*"
# Where the light stands for the counts: one typical point of its orbit, since each count is
# of one Update (the benchmark's own orbit would run eight).
COUNTED_ANGLE = "30"
# A scene beyond AlwaysCounted is measured for a variant only while its runs stay under this.
BUDGET_SECONDS = 60.0
# Every variant is counted on these, however long it takes, so that the designs' rows can be
# read side by side on two sizes (ood's objects fit in no L1 on either).
ALWAYS_COUNTED = ("small", "medium")
# Two Updates must count this close to twice one.
TWICE_TOLERANCE = 0.03
SCENE_SCALES = {"small": 1.0, "medium": 1.4, "large": 1.8}
EVENTS = ("Ir", "Dr", "Dw", "D1mr", "D1mw", "DLmr", "DLmw")

# (scene, variant, Updates counted): one run under the simulator.
Job = Tuple[str, str, int]
# What one row of the table says, by name: counts, per-pair figures, sizes.
FigureSet = Dict[str, Any]


def why_not_run(bench_path: str) -> Optional[str]:
    """Why the simulator cannot count this benchmark, or None when it can."""
    if shutil.which("valgrind") is None:
        return "valgrind is not installed (`scripts/deps why` installs it)"
    # A sanitizer's runtime and valgrind each take over the process's memory: they do not run together.
    try:
        linked = subprocess.run(["ldd", bench_path], capture_output=True, text=True, timeout=60).stdout
    except (OSError, subprocess.SubprocessError):
        linked = ""
    if re.search(r"\blib(asan|tsan|ubsan)\.so", linked):
        return "the benchmark is a sanitizer build, which valgrind cannot run"
    return None


class Cache:
    """One simulated cache: what valgrind was told, or what it chose and wrote down."""

    def __init__(self, name: str, size: int, ways: int, line: int) -> None:
        self.name, self.size, self.ways, self.line = name, size, ways, line

    def option(self) -> str:
        return "--{}={},{},{}".format(self.name, self.size, self.ways, self.line)

    def text_table(self) -> str:
        return "{} KiB, {}-way, {} B lines".format(self.size >> 10, self.ways, self.line)


def machine_has_avx512() -> bool:
    try:
        with open("/proc/cpuinfo") as f:
            return any(line.startswith("flags") and " avx512f" in line for line in f)
    except OSError:
        return False


def cache_field(index: str, field: str) -> str:
    return machine.read_small(os.path.join(index, field)).strip()


def machine_cache(level: int, name: str) -> Optional[Cache]:
    """The first CPU's data (or unified) cache of a level as sysfs names it, when valgrind can
    simulate it (a power-of-two number of sets); else None and valgrind picks its own."""
    for index in sorted(glob.glob("/sys/devices/system/cpu/cpu0/cache/index*")):
        try:
            if cache_field(index, "level") != str(level) or cache_field(index, "type") not in ("Data", "Unified"):
                continue
            size = machine.size_bytes(cache_field(index, "size"))
            ways = int(cache_field(index, "ways_of_associativity"))
            line = int(cache_field(index, "coherency_line_size"))
        except (OSError, ValueError):
            continue
        sets = size // (ways * line) if ways and line else 0
        if sets and sets & (sets - 1) == 0 and sets * ways * line == size:
            return Cache(name, size, ways, line)
    return None


def parse_callgrind(path: str) -> Tuple[Dict[str, int], Dict[str, Cache]]:
    """({event: count}, {"D1": Cache, "LL": Cache}) of a callgrind output file."""
    names: Optional[List[str]] = None
    values: Optional[List[int]] = None
    caches: Dict[str, Cache] = {}
    for line in read_text(path):
        if line.startswith("desc: D1 cache:") or line.startswith("desc: LL cache:"):
            name = line[6:8]
            parts = [p.strip() for p in line.split(":", 2)[2].split(",")]
            try:
                size, line_size = int(parts[0].split()[0]), int(parts[1].split()[0])
                ways = int(parts[2].split("-")[0])
            except (IndexError, ValueError):
                fail("{}: cannot read the cache line '{}'".format(printable(path), line))
            caches[name] = Cache(name, size, ways, line_size)
        elif line.startswith("events:"):
            names = line.split()[1:]
        elif line.startswith("summary:"):
            values = [int(v) for v in line.split()[1:]]
    if names is None or values is None or set(caches) != {"D1", "LL"}:
        fail("{}: no cache-simulation summary in it".format(printable(path)))
    # A summary leaves out trailing zeros.
    counts = dict(zip(names, values + [0] * (len(names) - len(values))))
    for event in EVENTS:
        if event not in counts:
            fail("{}: no {} count (was --cache-sim=yes given?)".format(printable(path), event))
    return counts, caches


def is_skipped(scene: str, predicted_seconds: float) -> bool:
    """Whether a variant's counts on scene are left out, given the seconds they are expected to take."""
    return scene not in ALWAYS_COUNTED and predicted_seconds > BUDGET_SECONDS


class Count:
    """The counts of `updates` round Updates of one variant on one scene."""

    def __init__(self, counts: Dict[str, int], caches: Dict[str, Cache], run: Dict[str, Any], seconds: float) -> None:
        self.counts, self.caches, self.run, self.seconds = counts, caches, run, seconds


class Step:
    """Runs the simulator over the variants and scenes, then says what it found."""

    def __init__(self, bench_path: str, variants: List[str], scenes: List[str], out: outdir.OutputFolder,
                 progress: Optional[Callable[[str], None]] = None) -> None:
        self.bench_path = bench_path
        self.variants = variants
        self.scenes = scenes
        self.out = out
        self.progress: Callable[[str], Any] = progress or (lambda text: sys.stderr.write("why: " + text + "\n"))
        self.why_not = why_not_run(bench_path)
        self.available = self.why_not is None
        self.parallel = max(1, min(4, machine.usable_cpus()))
        self.caches = [c for c in (machine_cache(1, "D1"), machine_cache(2, "LL")) if c]
        self.rows: List[Tuple[str, str, Count, Count]] = []  # (scene, variant, one Update, two Updates)
        self.skipped: List[Tuple[str, str, float]] = []  # (scene, variant, predicted seconds)
        self.failure: Optional[str] = None  # why the runs stopped short, when one failed

    def options(self) -> List[str]:
        # No gdbserver: its FIFOs in TMPDIR would outlive a valgrind that is killed.
        return ["--tool=callgrind", "--vgdb=no", "--cache-sim=yes", "--toggle-collect=" + COUNTED_FUNCTION]

    def launch(self, job: Job, folder: Path, children: List[subprocess.Popen]) -> subprocess.Popen:
        """valgrind on one (scene, variant, updates), in a process group of its own, its output
        into files, so that several run side by side without a pipe between them; added to
        children as it starts."""
        command = ["valgrind"] + self.options() + [c.option() for c in self.caches]
        command += ["--callgrind-out-file=callgrind.out", str(Path(self.bench_path).absolute())]
        command += bench_arguments(job)
        with open(folder / "stdout", "wb") as out, open(folder / "stderr", "wb") as err:
            return start_child(children, command, cwd=folder, stdout=out, stderr=err, start_new_session=True)

    def finish(self, job: Job, folder: Path, code: int, seconds: float) -> Count:
        """The counts of a finished run; its JSON and callgrind's file are kept in data/."""
        shown = "valgrind --tool=callgrind voxelbench-bench " + " ".join(bench_arguments(job))
        out = (folder / "stdout").read_bytes()
        if code != 0:
            lines = [line for line in (folder / "stderr").read_text(errors="replace").splitlines() if line.strip()]
            fail("{} ended with {}: {}".format(shown, code, printable(lines[-1][:300]) if lines else "no output"))
        counts, caches = parse_callgrind(str(folder / "callgrind.out"))
        try:
            run = json.loads(out)
        except ValueError as error:
            fail("{} wrote no JSON document: {}".format(shown, error))
        if counts["Ir"] == 0:
            fail("{} counted nothing: this voxelbench-bench has no {}".format(shown, COUNTED_FUNCTION.rstrip("*")))
        name = "data/why-{}-{}-{}".format(*job)
        self.out.write(name + ".json", out)
        self.out.write(name + ".callgrind", (folder / "callgrind.out").read_bytes())
        return Count(counts, caches, run, seconds)

    def run_jobs(self, jobs: List[Job]) -> Dict[Job, Count]:
        """{job: Count} of every job, a few at a time: the counts do not depend on the load, and
        the machine's other cores shorten the wait. Whatever ends this (a failed run, a stop)
        ends the runs still going, politely first (stop_groups), and starts no more."""
        children: List[subprocess.Popen] = []
        starting = threading.Lock()  # held while a run starts, and while the runs are ended
        stopped = threading.Event()
        with tempfile.TemporaryDirectory(prefix="voxelbench-why-") as top:

            def count(job: Job) -> Tuple[Job, Path, int, float]:
                folder = Path(top) / "{}-{}-{}".format(*job)
                folder.mkdir()
                with starting:
                    if stopped.is_set():
                        raise concurrent.futures.CancelledError()
                    child = self.launch(job, folder, children)
                began = time.monotonic()
                return job, folder, child.wait(), time.monotonic() - began

            # Stops are for the main thread alone, which ends the runs: one a worker took would
            # leave the main thread asleep until a run ended by itself.
            pool = concurrent.futures.ThreadPoolExecutor(max_workers=self.parallel, initializer=hold_stops)
            try:
                futures = [pool.submit(count, job) for job in jobs]
                results = {}
                for done in concurrent.futures.as_completed(futures):
                    job, folder, code, seconds = done.result()
                    results[job] = self.finish(job, folder, code, seconds)
                return results
            finally:
                with starting:
                    stopped.set()
                stop_groups(children)
                pool.shutdown(wait=True, cancel_futures=True)

    def step_count(self) -> int:
        """The progress lines run writes."""
        return len(self.scenes) * len(self.variants) if self.available else 1

    def run(self) -> "Step":
        """Counts what it can; a run that fails ends the counting, and the table says so
        below the rows counted before it."""
        if not self.available:
            self.progress("simulated counts: {}; left out".format(self.why_not))
            return self
        try:
            self.count_scenes()
        except (Refused, OSError) as error:
            self.failure = error.message if isinstance(error, Refused) else "valgrind: {}".format(
                error.strerror or error)
        return self

    def count_scenes(self) -> None:
        predictions: Dict[str, float] = {}  # variant -> seconds expected on the next scene
        for k, scene in enumerate(self.scenes):
            # Seconds grow about as the pairs, scale^6.
            growth = (SCENE_SCALES[self.scenes[k + 1]] / SCENE_SCALES[scene]) ** 6 if k + 1 < len(self.scenes) else 0
            counted = []
            for variant in self.variants:
                label = "{} scene, {}, under callgrind".format(scene, variant)
                if is_skipped(scene, predictions.get(variant, 0.0)):
                    self.progress("{}: skipped, about {:.0f} s expected".format(label, predictions[variant]))
                    self.skipped.append((scene, variant, predictions[variant]))
                    predictions[variant] *= growth
                else:
                    self.progress(label + ": one Update, then two")
                    counted.append(variant)
            results = self.run_jobs([(scene, v, n) for v in counted for n in (1, 2)])
            for variant in counted:
                one, two = results[(scene, variant, 1)], results[(scene, variant, 2)]
                self.rows.append((scene, variant, one, two))
                predictions[variant] = (one.seconds + two.seconds) * growth

    # ---- what the counts say ------------------------------------------------

    @staticmethod
    def figures(one: Count, two: Count) -> FigureSet:
        c = one.counts
        pairs, voxels = int(one.run["pairs"]), int(one.run["voxels"])
        result = one.run["results"][0]
        line_size = one.caches["LL"].line
        d1 = c["D1mr"] + c["D1mw"]
        ll = c["DLmr"] + c["DLmw"]
        return {
            "voxels": voxels,
            "pairs": pairs,
            "workingSet": voxels * int(result.get("bytes_per_voxel", 0)),
            "bytesPerVoxel": int(result.get("bytes_per_voxel", 0)),
            "testsPerRay": int(result.get("tests", 0)) / voxels if voxels else 0.0,
            "ir": c["Ir"],
            "irPerPair": c["Ir"] / pairs,
            "dr": c["Dr"],
            "drPerPair": c["Dr"] / pairs,
            "d1": d1,
            "d1PerPair": d1 / pairs,
            "ll": ll,
            "llPerPair": ll / pairs,
            "memoryBytes": ll * line_size,
            "twice": two.counts["Ir"] / c["Ir"],
        }

    def table(self) -> List[Tuple[str, str, FigureSet]]:
        """(rows of figures by (scene, variant)) for the tests and the markdown."""
        return [(scene, variant, self.figures(one, two)) for scene, variant, one, two in self.rows]

    def simd(self) -> str:
        return self.rows[0][2].run.get("simd", "?") if self.rows else "?"

    def caches_text(self) -> str:
        caches = self.rows[0][2].caches
        return "D1 {}; LL {}".format(caches["D1"].text_table(), caches["LL"].text_table())

    def markdown_table(self, times: Optional[Dict[Tuple[str, str], object]] = None) -> List[str]:
        """The report.md section; times: {(scene, variant): ns per pair} of the same report's runs."""
        lines = ["", "## Why: instructions and cache misses per Update (simulated)", ""]
        if not self.available:
            return lines + ["This step did not run: {}.".format(self.why_not)]
        if not self.rows:
            return lines + ["This step did not finish: {}.".format(self.failure or "nothing was counted")]
        simd = self.simd()
        set_under = "SIMD target {} under valgrind".format(simd)
        if machine_has_avx512():
            set_under += " (valgrind runs no AVX-512, so on this machine, which has it, Highway picks AVX2)"
        told = "the machine's L1 data cache and, as the last level, its L2" if len(self.caches) == 2 else (
            "what valgrind chose for this machine")
        lines += [
            "These figures are simulated, not measured: valgrind's cache simulator (`valgrind --tool=callgrind "
            "--cache-sim=yes --toggle-collect='{}'`) runs `voxelbench-bench --scene SCENE --logic VARIANT "
            "--angle {} --repeat 1 --threads 1` and counts the one Update of its round alone, on one thread, for the "
            "instruction set valgrind runs: {}. The scene, Initialize and the first Update are not counted, but "
            "they pass through the simulated caches, so the counted Update finds in them what the benchmark's "
            "timed Update does. Simulated caches: {} ({}). A per-pair figure divides by every pair of the scene "
            "(voxels squared), also for `pruned`, which tests only a few boxes per ray. Bytes from memory are "
            "last-level misses times the line size. Instruction and read counts repeat exactly from run to run; "
            "miss counts move by a few per cent, as the addresses of the allocations do. The column "
            "2 Updates / 1 is the instruction count of `--repeat 2` over that of `--repeat 1`: two Updates must "
            "count twice one. The light stands at {} degrees, a typical point of its orbit: one Update is counted, "
            "not the benchmark's orbit of eight, and angle 0 lies in the lattice's z = 0 plane, a special case.".format(
                COUNTED_FUNCTION, COUNTED_ANGLE, set_under, self.caches_text(), told, COUNTED_ANGLE),
            "",
        ]
        columns = ["scene", "logic", "working set>", "box tests per ray>", "instructions>", "per pair>",
                   "data reads>", "per pair>", "D1 misses>", "per pair>", "LL misses>", "per pair>",
                   "bytes from memory>", "2 Updates / 1>"]
        if times:
            columns.append("ns_per_pair, timed, 1 thread>")
            lines[-2] += (" The last column is the same report's timed ns_per_pair on one thread (Scenes above), "
                          "run natively, not under valgrind.")
        lines += header(columns)
        for scene, variant, f in self.table():
            working_set = "{} x {} B = {}".format(f["voxels"], f["bytesPerVoxel"], working_set_text(f["workingSet"]))
            cells: List[object] = [
                scene, variant, working_set, "{:.1f}".format(f["testsPerRay"]),
                "{:,}".format(f["ir"]), figure(f["irPerPair"]), "{:,}".format(f["dr"]), figure(f["drPerPair"]),
                "{:,}".format(f["d1"]), figure(f["d1PerPair"]), "{:,}".format(f["ll"]), figure(f["llPerPair"]),
                working_set_text(f["memoryBytes"]), "{:.3f}".format(f["twice"])]
            if times:
                cells.append(times.get((scene, variant), "-"))
            lines.append(row(cells))
        bad = [(s, v) for s, v, f in self.table() if abs(f["twice"] - 2.0) > 2.0 * TWICE_TOLERANCE]
        lines += ["", "Two Updates counted twice one (within {:.0f} %) in every row: {}.".format(
            100 * TWICE_TOLERANCE, "yes" if not bad else "NO ({})".format(
                ", ".join("{} {}".format(s, v) for s, v in bad)))]
        for scene, variant, seconds in self.skipped:
            lines.append("")
            lines.append("`{}` was not counted on the {} scene: about {:.0f} s under valgrind expected.".format(
                variant, scene, seconds))
        if self.failure:
            lines += ["", "This step did not finish: {}. The rows above are those counted before.".format(
                self.failure)]
        lines += ["", "![Cache misses per pair](why.svg)"]
        return lines

    # ---- why.svg --------------------------------------------------------------

    def chart(self) -> str:
        """D1 (solid) and last-level (dashed) misses per pair against the scene's voxels, log axes;
        each design's working set per scene in its legend entry. A zero has no place on a log
        axis and is left out."""
        table = self.table()
        script: List[str] = []
        plots: List[str] = []
        xs: List[float] = []
        ys: List[float] = []
        for k, variant in enumerate(self.variants):
            mine = [f for _, v, f in table if v == variant]
            if not mine:
                continue
            sets = ", ".join(working_set_text(f["workingSet"]) for f in mine)
            colour = gnuplot.colour_of(k)
            for level, key, dash in (("D1", "d1PerPair", "solid"), ("LL", "llPerPair", "'-'")):
                points = [(f["voxels"], f[key]) for f in mine if f[key] > 0]
                if not points:
                    continue
                block = "why{}{}".format(k, level)
                script += gnuplot.data_block(block, points)
                xs += [p[0] for p in points]
                ys += [p[1] for p in points]
                title = "{} {} (working set {})".format(variant, level, sets) if level == "D1" else (
                    "{} {}".format(variant, level))
                plots.append("${} using 1:2 with linespoints pt 7 ps 0.8 lw 2 dt {} lc rgb '{}' title {}".format(
                    block, dash, colour, gnuplot.quote(title)))
        title = "Simulated cache misses per pair (valgrind, {}, one thread; a zero is not drawn)".format(self.simd())
        script += [
            "set title {}".format(gnuplot.quote(title)),
            "set xlabel 'Voxels in the scene (log scale)'",
            "set ylabel 'Misses per pair (log scale)'",
            "set grid",
            "set key below vertical maxrows 3 Left reverse width 2",
            "set logscale xy",
            "set format x '%g'",
            "set format y '%g'",
            "set xrange [{}:{}]".format(min(xs) / 1.5, max(xs) * 1.5),
            "set yrange [{}:{}]".format(10 ** math.floor(math.log10(min(ys) / 1.5)),
                                        10 ** math.ceil(math.log10(max(ys) * 1.5))),
        ]
        script.append("set xtics ({})".format(", ".join(str(x) for x in sorted(set(xs)))))
        script.append(plot(plots))
        return gnuplot.script_text(script, 1100, 620)

    def draw(self) -> None:
        """Writes why.svg (and its script in data/) when there are counts."""
        if not self.rows:
            return
        script = self.chart()
        self.out.write("data/why.gp", script)
        self.out.write("why.svg", gnuplot.draw(script, "why.svg"))


def bench_arguments(job: Job) -> List[str]:
    scene, variant, updates = job
    return ["--scene", scene, "--logic", variant, "--angle", COUNTED_ANGLE, "--repeat", str(updates), "--threads", "1",
            "--json"]


def figure(value: float) -> str:
    """A per-pair figure with three significant digits, however small."""
    if value == 0:
        return "0"
    return "{:.3g}".format(value) if value >= 1e-3 else "{:.2e}".format(value)


def write_alone(bench_path: str, variants: List[str], scenes: List[str], out: outdir.OutputFolder) -> Step:
    """The step on its own (scripts/report --why-only): why.md, why.svg and their data."""
    step = Step(bench_path, variants, scenes, out).run()
    step.draw()
    out.write("why.md", "\n".join(["# Voxelbench: why the designs cost what they do"] + step.markdown_table()) + "\n")
    if step.failure:
        fail("the simulated counts stopped short: {}; {} says so".format(step.failure, out.path_of("why.md")))
    return step
