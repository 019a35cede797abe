"""Voxelbench's charts: gnuplot scripts with their data inline, drawn as SVG.

Run as a program it is scripts/plot-profile: the frame-time chart of profiling reports.
Each chart's script is kept next to its SVG's data so that it can be drawn again by hand.
"""

import argparse
import math
import os
import re
import subprocess
import sys

# One colour per series, in plot order; gnuplot's own default set is hard to tell apart.
Colours = ["#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#17becf", "#8c564b", "#e377c2", "#7f7f7f"]

Terminal = 'set terminal svg size {width},{height} dynamic noenhanced font "Sans,13" background rgb "white"'

SceneNames = {"1": "small", "2": "medium", "3": "large"}

ProfileName = re.compile(r"profiling_logic_([A-Za-z0-9-]+)_scene_([0-9]+)_samples_([0-9]+)_")


def Quote(text):
    """A gnuplot double-quoted string."""
    return '"' + str(text).replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"'


def Colour(index):
    return Colours[index % len(Colours)]


def SpansDecades(values, decades=1.0):
    """Whether positive values are spread widely enough to want a log axis."""
    positive = [v for v in values if v > 0]
    if not positive or len(positive) < len(values):
        return False
    return math.log10(max(positive) / min(positive)) >= decades


def DataBlock(name, rows):
    lines = ["$" + name + " << EOD"]
    lines += [" ".join(str(cell) for cell in row) for row in rows]
    lines.append("EOD")
    return lines


def Draw(script, svgPath, scriptDir, width=960, height=560):
    """Runs the gnuplot script; with a scriptDir, also keeps it there as NAME.gp."""
    output = "set output " + Quote(os.path.abspath(svgPath))
    text = "\n".join([Terminal.format(width=width, height=height), output] + script) + "\n"
    if scriptDir:
        name = os.path.splitext(os.path.basename(svgPath))[0] + ".gp"
        with open(os.path.join(scriptDir, name), "w") as f:
            f.write(text)
    result = subprocess.run(["gnuplot"], input=text, text=True, capture_output=True)
    if result.returncode != 0 or not os.path.exists(svgPath):
        sys.stderr.write(result.stderr)
        raise SystemExit("gnuplot failed to draw " + svgPath)


def ProfileLabel(path):
    """"ood, large scene" from a profiling report's name; the file name when it has another."""
    name = os.path.basename(path)
    match = ProfileName.match(name)
    if not match:
        return os.path.splitext(name)[0]
    logic, scene, _ = match.groups()
    return "{}, {} scene".format(logic, SceneNames.get(scene, "scene " + scene))


def ProfileStyles(paths):
    """A gnuplot line style per report: reports named by the program get one colour per scene
    and one dash pattern per logic, any other file a colour of its own."""
    logics, scenes, styles = [], [], []
    for k, path in enumerate(paths):
        match = ProfileName.match(os.path.basename(path))
        if not match:
            styles.append("lc rgb {}".format(Quote(Colour(k))))
            continue
        logic, scene, _ = match.groups()
        logics += [logic] if logic not in logics else []
        scenes += [scene] if scene not in scenes else []
        styles.append("lc rgb {} dt {}".format(Quote(Colour(scenes.index(scene))), logics.index(logic) * 2 + 1))
    return styles


def ReadProfile(path):
    """Frame times in whole milliseconds, one per line; blank lines skipped."""
    times = []
    with open(path) as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line:
                continue
            if not line.isdigit():
                raise SystemExit("{}:{}: not a whole number of milliseconds: {!r}".format(path, number, line[:40]))
            times.append(int(line))
    return times


def FramesChart(profiles, svgPath, scriptDir=None):
    """Frame time against frame number, one line per (path, times), named after the file."""
    values = [t for _, times in profiles for t in times]
    styles = ProfileStyles([path for path, _ in profiles])
    script = []
    for k, (_, times) in enumerate(profiles):
        script += DataBlock("frames{}".format(k), [[i, t] for i, t in enumerate(times)])
    script += [
        'set title "Frame time in the profiling mode"',
        'set xlabel "Frame"',
        'set ylabel "Frame time (ms, whole milliseconds)"',
        "set grid",
        "set key outside right top vertical Left reverse",
        "set xrange [0:*]",
    ]
    if SpansDecades(values):
        script += ["set logscale y", 'set format y "%g"']
    else:
        script += ["set yrange [0:*]"]
    plots = []
    for k, (path, _) in enumerate(profiles):
        plots.append(
            "$frames{} using 1:2 with linespoints pt 7 ps 0.4 lw 1.5 {} title {}".format(
                k, styles[k], Quote(ProfileLabel(path))
            )
        )
    if not plots:
        raise SystemExit("no profiling reports to plot")
    script.append("plot " + ", \\\n     ".join(plots))
    Draw(script, svgPath, scriptDir, width=1000)


def UpdateTimeChart(groups, variants, svgPath, scriptDir=None):
    """Clustered bars on a log axis: groups is a list of (label, {variant: milliseconds})."""
    rows = []
    for k, (_, times) in enumerate(groups):
        rows.append([k] + [times.get(v, "?") for v in variants])
    values = [t for _, times in groups for t in times.values() if t > 0]
    low = 10 ** math.floor(math.log10(min(values))) if values else 0.01
    tics = ", ".join("{} {}".format(Quote(label), k) for k, (label, _) in enumerate(groups))
    script = DataBlock("times", rows) + [
        'set title "Update time per scene and variant (median)"',
        'set ylabel "Update time (ms, log scale)"',
        'set xlabel "Scene and threads" offset 0, -1',
        'set datafile missing "?"',
        "set style data histogram",
        "set style histogram clustered gap 1",
        "set style fill solid 0.85 border -1",
        "set boxwidth 0.9",
        "set logscale y",
        'set format y "%g"',
        "set yrange [{}:*]".format(low),
        "set grid ytics",
        "set xtics ({}) scale 0".format(tics),
        "set xrange [-0.6:{}]".format(len(groups) - 0.4),
        "set key outside right top vertical Left reverse",
    ]
    plots = []
    for k, variant in enumerate(variants):
        plots.append(
            "$times using {} lc rgb {} title {}".format(k + 2, Quote(Colour(k)), Quote(variant))
        )
    script.append("plot " + ", \\\n     ".join(plots))
    Draw(script, svgPath, scriptDir, width=1100)


def NsPerPairChart(series, marks, svgPath, scriptDir=None):
    """series: (variant, [(voxels, ns per pair)]); marks: (voxels, label, colour) where a
    working set passes a cache size."""
    script = []
    xs = []
    ys = []
    for k, (_, points) in enumerate(series):
        script += DataBlock("pairs{}".format(k), points)
        xs += [p[0] for p in points]
        ys += [p[1] for p in points]
    xLow, xHigh = min(xs), max(xs)
    script += [
        'set title "Cost per pair against scene size (one thread, fastest of the repeats)"',
        'set xlabel "Voxels in the scene (log scale)"',
        'set ylabel "Nanoseconds per pair{}"'.format(" (log scale)" if SpansDecades(ys) else ""),
        "set grid",
        "set key outside right top vertical Left reverse",
        "set logscale x",
        'set format x "%g"',
        "set xrange [{}:{}]".format(xLow / 1.3, xHigh * 1.3),
    ]
    # Headroom above the lines for the cache marks' labels.
    if SpansDecades(ys):
        low = 10 ** math.floor(math.log10(min(ys) / 1.2))
        high = low * (max(ys) * 1.5 / low) ** (1 / 0.6)
        script += ["set logscale y", 'set format y "%g"', "set yrange [{}:{}]".format(low, high)]
    else:
        script += ["set yrange [0:{}]".format(max(ys) / 0.6)]
    # Labels sit left of their line; one whose line is close to the one before goes right of it.
    previous, level = None, 0
    for voxels, label, colour in sorted(marks):
        if not xLow / 1.3 <= voxels <= xHigh * 1.3:
            continue
        level = 1 - level if previous and math.log10(voxels / previous) < 0.06 else 0
        previous = voxels
        script += [
            "set arrow from {v}, graph 0 to {v}, graph 1 nohead dt 2 lw 1.5 lc rgb {c}".format(
                v=voxels, c=Quote(colour)
            ),
            "set label {} at {}, graph 0.98 rotate by 90 right offset {}, 0 tc rgb {}".format(
                Quote(label), voxels, 1.4 if level else -0.8, Quote(colour)
            ),
        ]
    plots = []
    for k, (variant, _) in enumerate(series):
        plots.append(
            "$pairs{} using 1:2 with linespoints pt 7 ps 0.8 lw 2 lc rgb {} title {}".format(
                k, Quote(Colour(k)), Quote(variant)
            )
        )
    script.append("plot " + ", \\\n     ".join(plots))
    Draw(script, svgPath, scriptDir, width=1100)


def ThreadsChart(series, svgPath, scriptDir=None):
    """series: (variant, [(threads, speedup)], colour); the ideal line is speedup = threads."""
    script = []
    top = 2
    for k, (_, points, _) in enumerate(series):
        script += DataBlock("speedup{}".format(k), points)
        top = max([top] + [p[0] for p in points])
    script += [
        'set title "Speedup against thread count (large scene)"',
        'set xlabel "Threads"',
        'set ylabel "Speedup over one thread"',
        "set grid",
        "set key inside left top vertical Left reverse box opaque",
        "set xrange [1:{}]".format(top),
        "set yrange [0:{}]".format(top + 1),
        "set xtics 1" if top <= 16 else "set xtics autofreq",
    ]
    plots = ['x with lines dt 2 lw 1.5 lc rgb "#7f7f7f" title "ideal"']
    for k, (variant, _, colour) in enumerate(series):
        plots.append(
            "$speedup{} using 1:2 with linespoints pt 7 ps 1 lw 2 lc rgb {} title {}".format(
                k, Quote(colour), Quote(variant)
            )
        )
    script.append("plot " + ", \\\n     ".join(plots))
    Draw(script, svgPath, scriptDir)


def main(argv):
    parser = argparse.ArgumentParser(
        prog="plot-profile",
        description="Draws the frame time of voxelbench profiling reports as one SVG chart.",
    )
    parser.add_argument("csv", nargs="+", help="profiling reports (one frame time per line)")
    parser.add_argument("-o", dest="output", default="frames.svg", help="the SVG to write (default frames.svg)")
    args = parser.parse_args(argv)
    profiles = [(path, ReadProfile(path)) for path in args.csv]
    FramesChart(profiles, args.output)
    print(args.output)


if __name__ == "__main__":
    main(sys.argv[1:])
