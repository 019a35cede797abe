"""The report's five charts as gnuplot scripts, each fed from the runs it shows; a variant
keeps its colour from chart to chart.
"""

from typing import List, Tuple

import charts
import gnuplot
import machine
from runs import CpusText, NsPer, Plan, Results, ThreadsText, ThreadsVariant
from tables import Caches, SharedBytes, SweepPoints, Variants

# (name, what the chart shows) in the order report.md shows them.
Captions = [
    ("update-time", "Update time per scene and variant"),
    ("scale", "Microseconds per Update against voxel count"),
    ("ns-per-pair", "Nanoseconds per pair against voxel count"),
    ("threads", "Speedup against thread count"),
    ("frames", "Frame time against frame number"),
]


class ReportCharts:
    def __init__(self, plan: Plan, results: Results, caches: Caches) -> None:
        self.plan, self.results, self.caches = plan, results, caches
        self.cpus = CpusText(results.cpus)

    def Scripts(self) -> List[Tuple[str, str]]:
        """(name, gnuplot script) of every chart, in the order of Captions."""
        return [("update-time", self.UpdateTime()), ("scale", self.Scale()), ("ns-per-pair", self.NsPerPair()),
                ("threads", self.Threads()), ("frames", charts.FramesChart(self.results.profiles, self.cpus))]

    def UpdateTime(self) -> str:
        groups = []
        for scene in self.plan.scenes:
            for key in ("1", "all"):
                run = self.results.sceneRuns[(scene, key)]
                label = "{}\n{}".format(scene, ThreadsText(run["threads"]))
                groups.append((label, {r["logic"]: float(r["median_us"]) / 1000.0 for r in run["results"]}))
        return charts.UpdateTimeChart(groups, Variants(list(self.results.sceneRuns.values())), self.cpus)

    def Scale(self) -> str:
        runs = self.results.sweepRuns
        perUpdate = [(v, SweepPoints(runs, v, lambda run, r: float(r["median_us"]))) for v in Variants(runs)]
        return charts.ScaleChart(perUpdate, self.cpus)

    def NsPerPair(self) -> str:
        runs = self.results.sweepRuns
        variants = Variants(runs)
        colours = {v: gnuplot.Colour(k) for k, v in enumerate(variants)}
        # The fastest repeat: on a shared machine the median picks up other processes' load.
        perPair = [(v, SweepPoints(runs, v, lambda run, r: NsPer(r, run["pairs"], "min_us"))) for v in variants]
        perRay = [(v, SweepPoints(runs, v, lambda run, r: NsPer(r, run["voxels"], "min_us")), colours[v])
                  for v in variants if v == "pruned"]
        marks = []
        for size, names in SharedBytes(runs):
            for cache, cacheSize in self.caches:
                label = "{} {}: {}".format(cache, machine.SizeText(cacheSize), ", ".join(names))
                marks.append((cacheSize / size, label, colours[names[0]]))
        return charts.NsPerPairChart(perPair, marks, perRay, self.cpus)

    def Threads(self) -> str:
        points = [(1, 1.0)] + [(run["threads"], float(run["thread_speedup"]))
                               for run in self.results.threadRuns if "thread_speedup" in run]
        variants = Variants(list(self.results.sceneRuns.values()))
        # The variant keeps the colour it has in the other charts.
        colour = gnuplot.Colour(variants.index(ThreadsVariant) if ThreadsVariant in variants else 0)
        title = "Speedup against thread count ({} scene; {})".format(self.plan.threadsScene, self.cpus)
        return charts.ThreadsChart([(ThreadsVariant, points, colour)], title)
