"""The comparison report behind scripts/report: a list of steps run in order on one shared
context (the benchmark runs, the profiling runs, the charts, report.md). The runs live in
runs.py, the tables in tables.py, the charts in reportcharts.py, the folder in outdir.py;
the variants come from `voxelbench-bench --list`, never from a list here.
"""

import argparse
import os
import sys
from pathlib import Path
from typing import Callable, List, Optional, Tuple

import gnuplot
import machine
import outdir
import why
from files import fail, main, printable
from reportcharts import CAPTIONS, ReportCharts
from runner import Bench, BenchRun
from runs import BenchRuns, Plan, ProfilingRuns, Progress, Results
from tables import Caches, ReportText


def machine_caches(run: BenchRun) -> Caches:
    """[(name, bytes)] of the data caches, as the benchmark read them or else from this machine."""
    found = run.get("caches")
    if isinstance(found, dict) and found:
        names = {"L1d": "L1"}
        return sorted((names.get(k, k), int(v)) for k, v in found.items() if int(v) > 0)
    return machine.read_caches()


class Context:
    """What every step may read and add to: the plan, the results so far, the output folder,
    and the sections and charts report.md links after the built-in ones."""

    def __init__(self, bench: Bench, program_dir: str, out: outdir.OutputFolder, quick: bool) -> None:
        self.bench = bench
        self.program_dir = program_dir
        self.out = out
        self.results = Results(machine.usable_cpus())
        self.plan = Plan(quick, bench.variants, self.results.cpus)
        self.progress = Progress()
        self.caches: Caches = []
        self.sections: List[List[str]] = []  # markdown lines, each list one section
        self.captions: List[Tuple[str, str]] = list(CAPTIONS)

    def chart(self, name: str, script: str) -> None:
        """Keeps a chart's script in data/ and writes the SVG gnuplot draws from it."""
        self.out.write("data/" + name + ".gp", script)
        self.out.write(name + ".svg", gnuplot.draw(script, name + ".svg"))


Step = Callable[[Context], None]


def run_benchmarks(context: Context) -> None:
    BenchRuns(context.bench, context.plan, context.results, context.out, context.progress).run()
    context.caches = machine_caches(context.results.first())


def run_profiling(context: Context) -> None:
    ProfilingRuns(context.program_dir, context.plan, context.results, context.out, context.progress).run()


def draw_charts(context: Context) -> None:
    for name, script in ReportCharts(context.plan, context.results, context.caches).scripts():
        context.chart(name, script)


def write_report(context: Context) -> None:
    lines = ReportText(context.plan, context.results, context.caches).lines(context.sections, context.captions)
    context.out.write("report.md", "\n".join(lines))


class WhyCounts:
    """The simulated counts of why.py as a step: the runs under valgrind, why.svg and a section."""

    def __init__(self, context: Context) -> None:
        self.counts = why.Step(context.bench.path, context.bench.variants, context.plan.scenes, context.out,
                               context.progress.step)

    def step_count(self) -> int:
        return self.counts.step_count()

    def __call__(self, context: Context) -> None:
        self.counts.run().draw()
        times = {(scene, r["logic"]): r["ns_per_pair"] for (scene, key), run in context.results.scene_runs.items()
                 if key == "1" for r in run["results"]}
        context.sections.append(self.counts.markdown_table(times))


class Report:
    """The steps in order, each with the number of progress lines it prints. A further step
    is one add_step call: a function of the Context that runs what it needs, may draw a chart
    (Context.chart, and a caption in Context.captions) and adds its lines to Context.sections,
    placed before write_report."""

    def __init__(self, context: Context) -> None:
        self.context = context
        self.steps: List[Tuple[Step, int]] = []
        plan = context.plan
        self.add_step(run_benchmarks, plan.bench_steps())
        self.add_step(run_profiling, plan.profiling_steps())
        self.add_step(draw_charts)
        self.add_step(write_report)
        self.why_counts = WhyCounts(context)
        self.add_step(self.why_counts, self.why_counts.step_count(), before=write_report)

    def add_step(self, step: Step, progress_lines: int = 0, before: Optional[Step] = None) -> None:
        """Adds a step at the end, or just before another one (write_report, to add a section)."""
        at = next((k for k, (s, _) in enumerate(self.steps) if s is before), len(self.steps))
        self.steps.insert(at, (step, progress_lines))

    def make(self) -> None:
        self.context.progress.total = sum(lines for _, lines in self.steps)
        for step, _ in self.steps:
            step(self.context)


def run(argv: List[str]) -> None:
    parser = argparse.ArgumentParser(prog="report", description="Voxelbench's comparison report.")
    parser.error = lambda message: fail(message)  # type: ignore[assignment]
    parser.add_argument("--quick", action="store_true", help="a reduced set of runs, for tests")
    parser.add_argument("--why-only", action="store_true", help="only the simulated counts: why.md and why.svg")
    parser.add_argument("--check", action="store_true", help="only refuse an OUTDIR it may not write into")
    parser.add_argument("--build", help="the build folder holding the binaries")
    parser.add_argument("outdir", help="where report.md and the charts go")
    args = parser.parse_args(argv)
    if args.check:
        outdir.check(os.path.abspath(args.outdir))
        return
    if not args.build:
        fail("--build BUILD_DIR is needed")
    out = outdir.OutputFolder(args.outdir)
    build = Path(args.build)
    bench = Bench(str(build / "bench" / "voxelbench-bench"))
    if args.why_only:
        why.write_alone(bench.path, bench.variants, ["small"] if args.quick else ["small", "medium", "large"], out)
        sys.stderr.write("Wrote {}\n".format(printable(out.path_of("why.md"))))
        return
    report = Report(Context(bench, str(build / "run"), out, args.quick))
    report.make()
    sys.stderr.write("Wrote {}\n".format(printable(out.path_of("report.md"))))
    # Everything else is written; the exit code still says that a step fell short.
    failure = report.why_counts.counts.failure
    if failure:
        fail("the simulated counts stopped short: {}; report.md says so".format(failure))


if __name__ == "__main__":
    main("report", run, sys.argv[1:])
