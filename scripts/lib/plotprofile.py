"""scripts/plot-profile: the frame-time chart of the program's profiling reports, drawn from
each report's detail report when one is beside it. Inputs are only read, never replaced.
"""

import argparse
import sys
from typing import List

import charts
import gnuplot
from files import check_output, fail, main, same_file, printable, write_out, write_whole
from profiles import read_profile


class Arguments(argparse.ArgumentParser):
    def error(self, message: str) -> None:
        fail("{} (see --help)".format(message))


def run(argv: List[str]) -> None:
    parser = Arguments(
        prog="plot-profile",
        description="Draws the frame time of voxelbench profiling reports as one SVG chart.",
    )
    parser.add_argument("csv", nargs="+", help="profiling reports (one frame time per line), or their detail reports")
    parser.add_argument("-o", dest="output", default="frames.svg", help="the SVG to write (default frames.svg)")
    args = parser.parse_args(argv)
    profiles = [read_profile(path) for path in args.csv]
    # A detail report named beside its own report is already drawn with it.
    beside = [p.detail_path for p in profiles if p.detail_path and p.detail_path != p.path]
    profiles = [p for p in profiles if not any(same_file(p.path, other) for other in beside)]
    inputs = [path for profile in profiles for path in profile.inputs()]
    check_output(args.output, inputs)
    svg = gnuplot.draw(charts.frames_chart(profiles), printable(args.output))
    write_whole(args.output, svg, inputs)
    write_out([args.output])


if __name__ == "__main__":
    main("plot-profile", run, sys.argv[1:])
