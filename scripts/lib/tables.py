"""report.md: the machine, then a table for each kind of run, each figure the benchmark's
own as it wrote it. Every table's header goes through header, where a column named with a
trailing ">" becomes a right-aligned one.
"""

import os
import statistics
from typing import Any, Dict, Iterable, List, Sequence, Tuple

import charts
import machine
from files import printable
from runs import cpus_text, ns_per, Plan, Results, threads_text, THREADS_VARIANT
from runner import BenchRun

Caches = List[Tuple[str, int]]


def row(cells: Sequence[Any]) -> str:
    return "| " + " | ".join(str(cell) for cell in cells) + " |"


def header(columns: Sequence[str]) -> List[str]:
    """A table's header and rule; a column named with a trailing ">" is right-aligned."""
    names = [c[:-1] if c.endswith(">") else c for c in columns]
    rule = ["---:" if c.endswith(">") else "---" for c in columns]
    return [row(names), row(rule)]


def section_lines(title: str, intro: str, columns: Sequence[str], rows: Iterable[Sequence[Any]] = ()) -> List[str]:
    """A heading, a sentence and a table: its header, then a line for each row of cells."""
    return ["", "## " + title, "", intro, ""] + header(columns) + [row(cells) for cells in rows]


def cache_name(cache: str) -> str:
    return cache + " data" if cache == "L1" else cache


def working_set_text(size: int) -> str:
    if size < 1 << 10:
        return "{} B".format(size)
    if size < 1 << 20:
        return "{:.1f} KiB".format(size / (1 << 10))
    return "{:.2f} MiB".format(size / (1 << 20))


def thread_reference(run: BenchRun) -> Any:
    """The one-thread median the run's thread speedup was measured against, in the same rounds."""
    reference = run.get("thread_reference")
    return reference.get("median_us", "-") if isinstance(reference, dict) else "-"


def variants_of(runs: Sequence[BenchRun]) -> List[str]:
    """Every variant the runs hold, in the order they first appear."""
    names: Dict[str, None] = {}
    for run in runs:
        for result in run["results"]:
            names.setdefault(result["logic"], None)
    return list(names)


def sweep_points(runs: Sequence[BenchRun], variant: str, value: Any) -> List[Tuple[int, float]]:
    """(voxels, value(run, result)) of one variant across the sweep, by voxel count."""
    return sorted((run["voxels"], value(run, r)) for run in runs for r in run["results"] if r["logic"] == variant)


def shared_bytes(runs: Sequence[BenchRun]) -> List[Tuple[int, List[str]]]:
    """[(bytes per voxel, [variants that read that much])], in variant order."""
    found: Dict[str, Any] = {}
    for run in runs:
        for result in run["results"]:
            if "bytes_per_voxel" in result:
                found.setdefault(result["logic"], result["bytes_per_voxel"])
    shared: Dict[int, List[str]] = {}
    for variant, size in found.items():
        shared.setdefault(int(size), []).append(variant)
    return list(shared.items())


def value_cells(values: Sequence[Any]) -> List[Any]:
    """The values, then how far apart they are: largest over smallest less one, in per cent."""
    numbers = [float(v) for v in values if v is not None]
    apart = "{:.0f} %".format(100 * (max(numbers) / min(numbers) - 1)) if numbers and min(numbers) > 0 else "-"
    return ["-" if v is None else v for v in values] + [apart]


class ReportText:
    """The lines of report.md from a finished set of runs."""

    def __init__(self, plan: Plan, results: Results, caches: Caches) -> None:
        self.plan, self.results, self.caches = plan, results, caches

    def lines(self, sections: Sequence[List[str]], chart_names: Sequence[Tuple[str, str]]) -> List[str]:
        lines = self.machine()
        lines += self.ladder_table()
        lines += self.scene_table()
        lines += self.repeats_table()
        lines += self.special_table()
        lines += self.sweep_table()
        lines += self.threads_table()
        lines += self.profiling_table()
        for section in sections:
            lines += section
        lines += ["", "## Charts", ""]
        for name, text in chart_names:
            lines += ["![{}]({}.svg)".format(text, name), ""]
        return lines

    def machine(self) -> List[str]:
        model, physical = machine.read_cpu_info()
        first = self.results.first()
        model = first.get("cpu_model", model)
        cpus = self.results.cpus
        lines = [
            "# Voxelbench comparison report",
            "",
            "Made by `scripts/report{}` with {}. Every number in the tables is the benchmark's own "
            "(`voxelbench-bench --json`, kept in `data/`), except the profiling summary, which is "
            "computed from the program's reports in `profiles/`.".format(
                " --quick" if self.plan.quick else "", cpus_text(cpus)),
            "",
            "## Machine",
            "",
            "| | |",
            "|---|---|",
            "| Processor | {} |".format(printable(str(model))),
            "| Usable CPUs | {} of {} hardware threads{} |".format(
                cpus, os.cpu_count() or "?", ", {} physical cores".format(physical) if physical else ""),
            "| SIMD target | {} |".format(printable(str(first.get("simd", "?")))),
        ]
        for key, name in (("commit", "Commit"), ("compiler", "Compiler"), ("build_type", "Build type"),
                          ("build_flags", "Build flags"), ("compiled_for", "Compiled for"), ("time", "First run")):
            if key in first:
                lines.append("| {} | {} |".format(name, printable(str(first[key]))))
        lines += ["| {} cache | {} |".format(cache_name(c), machine.size_text(size)) for c, size in self.caches]
        return lines

    def ladder_rows(self, scene: str) -> List[Tuple[str, str, Any, Any]]:
        """(step, variant, median_us, factor over the step before) of one scene: the variants in
        the benchmark's order on one thread, each factor the ratio the run read round by round,
        then the last variant on all cores against itself on one thread."""
        run = self.results.scene_runs[(scene, "1")]
        ratios = {(r.get("numerator"), r.get("denominator")): r.get("median", "-") for r in run.get("ratios", [])}
        rows, before = [], None
        for r in run["results"]:
            factor = "-" if before is None else ratios.get((before, r["logic"]), "-")
            rows.append((r.get("step", r["logic"]), r["logic"], r["median_us"], factor))
            before = r["logic"]
        wide = self.results.ladder_runs.get(scene)
        if wide:
            top = wide["results"][0]
            rows.append(("all {} cores".format(wide["threads"]), "{}, {}".format(top["logic"], threads_text(
                wide["threads"])), top["median_us"], wide.get("thread_speedup", "-")))
        return rows

    def ladder_table(self) -> List[str]:
        scenes = self.plan.scenes
        first = self.results.scene_runs[(scenes[0], "1")]
        intro = (
            "One step at a time: the median Update in microseconds over the light's orbit ({} origins, "
            "`voxelbench-bench --scene SCENE --logic all --threads 1`), one thread, and each step's factor over "
            "the step before: the median of the per-round ratios of the two, from the run that measured both. "
            "The last row is `{}` on every usable CPU (`--logic {} --threads 0`), its factor against itself on "
            "one thread in the same rounds.".format(len(first.get("origins", [])) or "?", self.ladder_top(),
                                                    self.ladder_top()))
        columns = ["step", "variant"]
        for scene in scenes:
            columns += ["{} µs>".format(scene), "{} ×>".format(scene)]
        lines = section_lines("The ladder", intro, columns)
        by_scene = [self.ladder_rows(scene) for scene in scenes]
        for k, (step, variant, _, _) in enumerate(by_scene[0]):
            cells: List[Any] = [step, "`{}`".format(variant)]
            for rows in by_scene:
                cells += [rows[k][2], rows[k][3]] if k < len(rows) else ["-", "-"]
            lines.append(row(cells))
        woken = ["{} {} µs".format(scene, run["results"][0]["woken_us"]) for scene in scenes
                 for run in [self.results.ladder_runs.get(scene)] if run and "woken_us" in run["results"][0]]
        if woken:
            lines += ["", "The last row's Updates with the pool woken just before each, as the program wakes it "
                      "at a frame's start (`woken_us` of the same run): {}.".format(", ".join(woken))]
        return lines

    def ladder_top(self) -> str:
        runs = list(self.results.ladder_runs.values())
        return runs[0]["results"][0]["logic"] if runs else "-"

    def repeats_table(self) -> List[str]:
        """Each variant's median_us and each factor in the one-thread scene run and its repeats."""
        scenes = [s for s in self.plan.scenes if self.results.repeat_runs.get(s)]
        if not scenes:
            return []
        count = 1 + len(self.results.repeat_runs[scenes[0]])
        intro = (
            "The one-thread scene run made {} times, one after another (`--scene SCENE --logic all --threads 1`): "
            "each figure in each run and how far apart the runs put it (largest over smallest, less one).".format(
                count))
        columns = ["scene", "figure"] + ["run {}>".format(k + 1) for k in range(count)] + ["apart>"]
        lines = section_lines("Run to run", intro, columns)
        for scene in scenes:
            runs = [self.results.scene_runs[(scene, "1")]] + self.results.repeat_runs[scene]
            for name in [r["logic"] for r in runs[0]["results"]]:
                values = [next((r["median_us"] for r in run["results"] if r["logic"] == name), None) for run in runs]
                lines.append(row([scene, "`{}` median_us".format(name)] + value_cells(values)))
            for ratio in runs[0].get("ratios", []):
                values = [next((r["median"] for r in run.get("ratios", []) if r["name"] == ratio["name"]), None)
                          for run in runs]
                lines.append(row([scene, ratio["name"]] + value_cells(values)))
        return lines

    def special_table(self) -> List[str]:
        runs = self.results.special_runs
        if not runs:
            return []
        scene = self.plan.special_scene
        intro = (
            "`voxelbench-bench --scene {} --logic dod --threads 1 --angle A`: the light pinned at angle 0, "
            "(1000, 10, 0), in the lattice's z = 0 plane, where every ray to a voxel of that plane has an infinite "
            "inverse z and dod's rows holding one take the literal path, and at a typical angle. A pinned run "
            "has one point, so the angles ran one after the other, alternating.".format(scene))
        results = [(angle, run["results"][0]) for angle, run in runs]
        lines = section_lines("The z = 0 plane", intro, ["angle>", "run>", "median_us>", "min_us>", "culled>"],
                              [[angle, k + 1, r["median_us"], r["min_us"], r["culled"]]
                               for k, (angle, r) in enumerate(results, 0)])
        medians: Dict[str, List[float]] = {}
        for angle, r in results:
            medians.setdefault(angle, []).append(float(r["median_us"]))
        if len(medians) == 2:
            (a, slow), (b, fast) = medians.items()
            lines += ["", "Angle {} over angle {}: {:.2f} (the median of each angle's run medians).".format(
                a, b, statistics.median(slow) / statistics.median(fast))]
        return lines

    def scene_table(self) -> List[str]:
        runs = self.results.scene_runs
        intro = (
            "Every variant on each named scene with one thread and with all {} "
            "(`voxelbench-bench --scene SCENE --logic all --threads 1` and `--threads 0`). "
            "build_us is the median time of Initialize and first_update_us the first Update after it (allocations, "
            "thread start): one-off costs the Update times leave out. Each run interleaves "
            "its variants round by round; a ratio is the median of the per-round ratios.".format(
                cpus_text(self.results.cpus))
        )
        wide = threads_text(runs[(self.plan.scenes[0], "all")]["threads"])
        columns = ["scene", "voxels>", "logic", "bytes_per_voxel>", "culled>", "build_us, 1 thread>"]
        columns += ["first_update_us, 1 thread>", "median_us, 1 thread>", "ns_per_pair, 1 thread>"]
        columns += ["median_us, {}>".format(wide), "ns_per_pair, {}>".format(wide)]
        lines = section_lines("Scenes", intro, columns)
        for scene in self.plan.scenes:
            one, every = runs[(scene, "1")], runs[(scene, "all")]
            wide_results = {r["logic"]: r for r in every["results"]}
            for r in one["results"]:
                w = wide_results.get(r["logic"], {})
                cells = [scene, one["voxels"], r["logic"], r.get("bytes_per_voxel", "-"), r["culled"]]
                cells += [r.get("build_us", "-"), r.get("first_update_us", "-"), r["median_us"], r["ns_per_pair"]]
                cells += [w.get("median_us", "-"), w.get("ns_per_pair", "-")]
                lines.append(row(cells))
        lines += self.ratio_table()
        same = all(run.get("identical", True) for run in runs.values())
        lines += ["", "All variants culled the same voxels in every run: {}.".format("yes" if same else "NO")]
        return lines

    def ratio_table(self) -> List[str]:
        """Each ratio the benchmark printed: the median of its per-round ratios and their range."""
        rows = []
        for scene in self.plan.scenes:
            for key in ("1", "all"):
                run = self.results.scene_runs[(scene, key)]
                for ratio in run.get("ratios", []):
                    rows.append(row([scene, run["threads"], ratio.get("name", "?"), ratio.get("median", "-"),
                                     ratio.get("min", "-"), ratio.get("max", "-")]))
        if not rows:
            return []
        return [""] + header(["scene", "threads>", "ratio", "median>", "min>", "max>"]) + rows

    def sweep_table(self) -> List[str]:
        runs = self.results.sweep_runs
        intro = (
            "`voxelbench-bench --scale S --logic VARIANT --threads 1` for each variant; the working set is "
            "voxels x bytes_per_voxel. The named scenes' rows are their one-thread runs above. The charts' "
            "nanoseconds per pair are min_us / pairs and per ray min_us / voxels, the fastest of the repeats; "
            "each growth exponent is the slope of a least-squares line through log(median_us) against log(voxels)."
        )
        columns = ["scale>", "voxels>", "logic", "bytes_per_voxel>", "median_us>", "min_us>", "ns_per_pair>"]
        columns += ["ns_per_ray>", "working set>"]
        lines = section_lines("Scale sweep, one thread", intro, columns)
        for run in sorted(runs, key=lambda run: run["scale"]):
            for r in run["results"]:
                size = r.get("bytes_per_voxel")
                working_set = working_set_text(run["voxels"] * int(size)) if size is not None else "-"
                cells = [run["scale"], run["voxels"], r["logic"], "-" if size is None else size]
                cells += [r["median_us"], r["min_us"], r["ns_per_pair"]]
                cells += ["{:.1f}".format(ns_per(r, run["voxels"], "min_us")), working_set]
                lines.append(row(cells))
        lines += [""] + header(["logic", "growth exponent>"])
        for variant in variants_of(runs):
            exponent = charts.growth_exponent(sweep_points(runs, variant, lambda run, r: float(r["median_us"])))
            lines.append(row([variant, "-" if exponent is None else "{:.2f}".format(exponent)]))
        for variant, scale, seconds in self.results.skipped:
            lines += ["", "`--logic {}` was not run at scale {}: about {:.1f} s per Update expected.".format(
                variant, scale, seconds)]
        lines += ["", "Where each working set fills a cache (voxels = cache size / bytes per voxel):", ""]
        lines += header(["cache", "size>", "bytes_per_voxel>", "voxels>", "variants"])
        for size, names in shared_bytes(runs):
            for cache, cache_size in self.caches:
                lines.append(row([cache_name(cache), machine.size_text(cache_size), size, cache_size // size,
                                  ", ".join(names)]))
        return lines

    def threads_table(self) -> List[str]:
        scene = self.plan.threads_scene
        intro = (
            "`voxelbench-bench --scene {s} --logic {v} --threads N`. Each row is one run: {v} on one thread "
            "and on N threads in interleaved rounds, so its speedup and its one-thread reference were "
            "measured together; the speedup is the median of the per-round ratios.".format(s=scene, v=THREADS_VARIANT)
        )
        title = "Threads, {} on the {} scene ({})".format(THREADS_VARIANT, scene, cpus_text(self.results.cpus))
        columns = ["threads>", "median_us, 1 thread>", "median_us, N threads>", "thread_speedup>"]
        rows = [[run["threads"], thread_reference(run), r["median_us"], run.get("thread_speedup", "-")]
                for run in self.results.thread_runs for r in run["results"] if r["logic"] == THREADS_VARIANT]
        return section_lines(title, intro, columns, rows)

    def profiling_table(self) -> List[str]:
        profiles = self.results.profiles
        detailed = all(p.updates for p in profiles)
        intro = "`voxelbench -profiling {} -LOGIC -scene SCENE` (one culling thread); ".format(self.plan.frames)
        intro += ("times from the detail reports, in milliseconds." if detailed
                  else "frame times in whole milliseconds.")
        columns = ["report", "frames>", "median ms>", "mean ms>", "max ms>"]
        if detailed:
            columns.append("median update ms>")
        lines = section_lines("Profiling mode, {} frames".format(self.plan.frames), intro, columns)
        for profile in profiles:
            # The report's own runs are short enough to be read whole, never thinned.
            times = [t for _, t in profile.frames]
            median, mean = statistics.median(times), statistics.mean(times)
            cells = [printable(os.path.basename(profile.path)), profile.frame_count, "{:g}".format(median),
                     "{:.1f}".format(mean), "{:g}".format(max(times))]
            if detailed and profile.updates:
                cells.append("{:.3f}".format(statistics.median(t for _, t in profile.updates)))
            lines.append(row(cells))
        return lines
