"""The report's five charts as gnuplot scripts, each fed from the runs it shows; a variant
keeps its colour from chart to chart.
"""

from typing import List, Tuple

import charts
import gnuplot
import machine
from runs import cpus_text, ns_per, Plan, Results, threads_text, THREADS_VARIANT
from tables import Caches, shared_bytes, sweep_points, variants_of

# (name, what the chart shows) in the order report.md shows them.
CAPTIONS = [
    ("update-time", "Update time per scene and variant"),
    ("scale", "Microseconds per Update against voxel count"),
    ("ns-per-pair", "Nanoseconds per pair against voxel count"),
    ("threads", "Speedup against thread count"),
    ("frames", "Frame time against frame number"),
]


class ReportCharts:
    def __init__(self, plan: Plan, results: Results, caches: Caches) -> None:
        self.plan, self.results, self.caches = plan, results, caches
        self.cpus = cpus_text(results.cpus)

    def scripts(self) -> List[Tuple[str, str]]:
        """(name, gnuplot script) of every chart, in the order of Captions."""
        return [("update-time", self.update_time()), ("scale", self.scale()), ("ns-per-pair", self.ns_per_pair()),
                ("threads", self.threads()), ("frames", charts.frames_chart(self.results.profiles, self.cpus))]

    def update_time(self) -> str:
        groups = []
        for scene in self.plan.scenes:
            for key in ("1", "all"):
                run = self.results.scene_runs[(scene, key)]
                label = "{}\n{}".format(scene, threads_text(run["threads"]))
                groups.append((label, {r["logic"]: float(r["median_us"]) / 1000.0 for r in run["results"]}))
        return charts.update_time_chart(groups, variants_of(list(self.results.scene_runs.values())), self.cpus)

    def scale(self) -> str:
        runs = self.results.sweep_runs
        per_update = [(v, sweep_points(runs, v, lambda run, r: float(r["median_us"]))) for v in variants_of(runs)]
        return charts.scale_chart(per_update, self.cpus)

    def ns_per_pair(self) -> str:
        runs = self.results.sweep_runs
        variants = variants_of(runs)
        colours = {v: gnuplot.colour_of(k) for k, v in enumerate(variants)}
        # The fastest repeat: on a shared machine the median picks up other processes' load.
        per_pair = [(v, sweep_points(runs, v, lambda run, r: ns_per(r, run["pairs"], "min_us"))) for v in variants]
        per_ray = [(v, sweep_points(runs, v, lambda run, r: ns_per(r, run["voxels"], "min_us")), colours[v])
                   for v in variants if v == "pruned"]
        marks = []
        for size, names in shared_bytes(runs):
            for cache, cache_size in self.caches:
                label = "{} {}: {}".format(cache, machine.size_text(cache_size), ", ".join(names))
                marks.append((cache_size / size, label, colours[names[0]]))
        return charts.ns_per_pair_chart(per_pair, marks, per_ray, self.cpus)

    def threads(self) -> str:
        points = [(1, 1.0)] + [(run["threads"], float(run["thread_speedup"]))
                               for run in self.results.thread_runs if "thread_speedup" in run]
        variants = variants_of(list(self.results.scene_runs.values()))
        # The variant keeps the colour it has in the other charts.
        colour = gnuplot.colour_of(variants.index(THREADS_VARIANT) if THREADS_VARIANT in variants else 0)
        title = "Speedup against thread count ({} scene; {})".format(self.plan.threads_scene, self.cpus)
        return charts.threads_chart([(THREADS_VARIANT, points, colour)], title)
