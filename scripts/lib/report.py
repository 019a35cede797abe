"""The comparison report behind scripts/report: a list of steps run in order on one shared
context (the benchmark runs, the profiling runs, the charts, report.md). The runs live in
runs.py, the tables in tables.py, the charts in reportcharts.py, the folder in outdir.py;
the variants come from `voxelbench-bench --list`, never from a list here.
"""

import argparse
import os
import sys
from typing import Callable, List, Optional, Tuple

import gnuplot
import machine
import outdir
import why
from files import Fail, Main, Shown
from reportcharts import Captions, ReportCharts
from runner import Bench, BenchRun
from runs import BenchRuns, Plan, ProfilingRuns, Progress, Results
from tables import Caches, ReportText


def MachineCaches(run: BenchRun) -> Caches:
    """[(name, bytes)] of the data caches, as the benchmark read them or else from this machine."""
    found = run.get("caches")
    if isinstance(found, dict) and found:
        names = {"L1d": "L1"}
        return sorted((names.get(k, k), int(v)) for k, v in found.items() if int(v) > 0)
    return machine.ReadCaches()


class Context:
    """What every step may read and add to: the plan, the results so far, the output folder,
    and the sections and charts report.md links after the built-in ones."""

    def __init__(self, bench: Bench, programDir: str, out: outdir.OutputFolder, quick: bool) -> None:
        self.bench = bench
        self.programDir = programDir
        self.out = out
        self.results = Results(machine.UsableCpus())
        self.plan = Plan(quick, bench.variants, self.results.cpus)
        self.progress = Progress()
        self.caches: Caches = []
        self.sections: List[List[str]] = []  # markdown lines, each list one section
        self.captions: List[Tuple[str, str]] = list(Captions)

    def Chart(self, name: str, script: str) -> None:
        """Keeps a chart's script in data/ and writes the SVG gnuplot draws from it."""
        self.out.Write("data/" + name + ".gp", script)
        self.out.Write(name + ".svg", gnuplot.Draw(script, name + ".svg"))


Step = Callable[[Context], None]


def RunBenchmarks(context: Context) -> None:
    BenchRuns(context.bench, context.plan, context.results, context.out, context.progress).Run()
    context.caches = MachineCaches(context.results.First())


def RunProfiling(context: Context) -> None:
    ProfilingRuns(context.programDir, context.plan, context.results, context.out, context.progress).Run()


def DrawCharts(context: Context) -> None:
    for name, script in ReportCharts(context.plan, context.results, context.caches).Scripts():
        context.Chart(name, script)


def WriteReport(context: Context) -> None:
    lines = ReportText(context.plan, context.results, context.caches).Lines(context.sections, context.captions)
    context.out.Write("report.md", "\n".join(lines))


class WhyCounts:
    """The simulated counts of why.py as a step: the runs under valgrind, why.svg and a section."""

    def __init__(self, context: Context) -> None:
        self.counts = why.Step(context.bench.path, context.bench.variants, context.plan.scenes, context.out,
                               context.progress.Step)

    def StepCount(self) -> int:
        return self.counts.StepCount()

    def __call__(self, context: Context) -> None:
        self.counts.Run().Draw()
        times = {(scene, r["logic"]): r["ns_per_pair"] for (scene, key), run in context.results.sceneRuns.items()
                 if key == "1" for r in run["results"]}
        context.sections.append(self.counts.Markdown(times))


class Report:
    """The steps in order, each with the number of progress lines it prints. A further step
    is one AddStep call: a function of the Context that runs what it needs, may draw a chart
    (Context.Chart, and a caption in Context.captions) and adds its lines to Context.sections,
    placed before WriteReport."""

    def __init__(self, context: Context) -> None:
        self.context = context
        self.steps: List[Tuple[Step, int]] = []
        plan = context.plan
        self.AddStep(RunBenchmarks, plan.BenchSteps())
        self.AddStep(RunProfiling, plan.ProfilingSteps())
        self.AddStep(DrawCharts)
        self.AddStep(WriteReport)
        self.whyCounts = WhyCounts(context)
        self.AddStep(self.whyCounts, self.whyCounts.StepCount(), before=WriteReport)

    def AddStep(self, step: Step, progressLines: int = 0, before: Optional[Step] = None) -> None:
        """Adds a step at the end, or just before another one (WriteReport, to add a section)."""
        at = next((k for k, (s, _) in enumerate(self.steps) if s is before), len(self.steps))
        self.steps.insert(at, (step, progressLines))

    def Make(self) -> None:
        self.context.progress.total = sum(lines for _, lines in self.steps)
        for step, _ in self.steps:
            step(self.context)


def Run(argv: List[str]) -> None:
    parser = argparse.ArgumentParser(prog="report", description="Voxelbench's comparison report.")
    parser.error = lambda message: Fail(message)  # type: ignore[assignment]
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
        why.WriteAlone(bench.path, bench.variants, ["small"] if args.quick else ["small", "medium", "large"], out)
        sys.stderr.write("Wrote {}\n".format(Shown(out.Path("why.md"))))
        return
    report = Report(Context(bench, os.path.join(args.build, "run"), out, args.quick))
    report.Make()
    sys.stderr.write("Wrote {}\n".format(Shown(out.Path("report.md"))))
    # Everything else is written; the exit code still says that a step fell short.
    failure = report.whyCounts.counts.failure
    if failure:
        Fail("the simulated counts stopped short: {}; report.md says so".format(failure))


if __name__ == "__main__":
    Main("report", Run, sys.argv[1:])
