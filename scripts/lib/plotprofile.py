"""scripts/plot-profile: the frame-time chart of the program's profiling reports, drawn from
each report's detail report when one is beside it. Inputs are only read, never replaced.
"""

import argparse
import sys
from typing import List

import charts
import gnuplot
from files import CheckOutput, Fail, Main, SameFile, Shown, WriteOut, WriteWhole
from profiles import ReadProfile


class Arguments(argparse.ArgumentParser):
    def error(self, message: str) -> None:
        Fail("{} (see --help)".format(message))


def Run(argv: List[str]) -> None:
    parser = Arguments(
        prog="plot-profile",
        description="Draws the frame time of voxelbench profiling reports as one SVG chart.",
    )
    parser.add_argument("csv", nargs="+", help="profiling reports (one frame time per line), or their detail reports")
    parser.add_argument("-o", dest="output", default="frames.svg", help="the SVG to write (default frames.svg)")
    args = parser.parse_args(argv)
    profiles = [ReadProfile(path) for path in args.csv]
    # A detail report named beside its own report is already drawn with it.
    beside = [p.detailPath for p in profiles if p.detailPath and p.detailPath != p.path]
    profiles = [p for p in profiles if not any(SameFile(p.path, other) for other in beside)]
    inputs = [path for profile in profiles for path in profile.Inputs()]
    CheckOutput(args.output, inputs)
    svg = gnuplot.Draw(charts.FramesChart(profiles), Shown(args.output))
    WriteWhole(args.output, svg, inputs)
    WriteOut([args.output])


if __name__ == "__main__":
    Main("plot-profile", Run, sys.argv[1:])
