"""Voxelbench's charts as gnuplot scripts with their data inline. Each function returns the
script; gnuplot.draw turns it into SVG, and `gnuplot NAME.gp > NAME.svg` draws it again by hand.
Every text in a script goes through gnuplot.Quote, never into a double-quoted string.
"""

import math
from typing import Dict, List, Optional, Sequence, Tuple

import profiles as Profiles
from gnuplot import colour_of, data_block, quote, script_text


def spans_decades(values: Sequence[float], decades: float = 1.0) -> bool:
    """Whether positive values are spread widely enough to want a log axis."""
    positive = [v for v in values if v > 0]
    if not positive or len(positive) < len(values):
        return False
    return math.log10(max(positive) / min(positive)) >= decades


def whole_step(low: float, high: float, most: int = 12) -> int:
    """A tick step of 1, 2 or 5 times a power of ten, at least 1, giving at most `most` ticks."""
    span = max(high - low, 1)
    step = 1
    while span / step > most:
        for factor in (2, 2.5, 2):
            step = int(step * factor)
            if span / step <= most:
                break
    return step


def titled(text: str, note: str) -> str:
    """A chart's title with a note (how many CPUs the run had) inside its parentheses."""
    if not note:
        return text
    return text[:-1] + "; " + note + ")" if text.endswith(")") else text + " (" + note + ")"


def plot(plots: List[str]) -> str:
    return "plot " + ", \\\n     ".join(plots)


# A dash for each line in turn; with nine colours (coprime) 45 lines differ in both.
DASHES = ["1", "'-'", "'.'", "'-.'", "'-..'"]
# More points than this on a line and the marks would only hide it.
MOST_MARKED_POINTS = 200


def line_style(index: int) -> str:
    """The colour and dash of the index-th line: each one its own pair, and neighbours differ in both."""
    return "lc rgb '{}' dt {}".format(colour_of(index), DASHES[index % len(DASHES)])


def frames_chart(profiles: List[Profiles.Profile], cpus: str = "") -> str:
    """Frame time against frame number, one line per report; a report with a detail report
    beside it also gets its update time, both in fractions of a millisecond."""
    Profiles.label_profiles(profiles)
    detailed = any(p.updates for p in profiles)
    script: List[str] = []
    plots: List[str] = []
    values: List[float] = []
    numbers: List[int] = []
    for k, profile in enumerate(profiles):
        series = [("frame", profile.frames, "lw 2 pt 7")]
        if profile.updates:
            series.append(("update", profile.updates, "lw 1 pt 6"))
        for name, points, look in series:
            block = "frames{}{}".format(k, name)
            script += data_block(block, points)
            values += [v for _, v in points]
            numbers += [n for n, _ in points]
            title = profile.label + (", " + name if profile.updates else "")
            marks = "linespoints ps 0.4" if len(points) <= MOST_MARKED_POINTS else "lines"
            plots.append("${} using 1:2 with {} {} {} title {}".format(block, marks, look, line_style(len(plots)),
                                                                       quote(title)))
    unit = "ms" if detailed else "ms, whole milliseconds"
    title = "Frame time in the profiling mode" + (", and the time of its Update" if detailed else "")
    script += [
        "set title {}".format(quote(titled(title, cpus))),
        "set xlabel 'Frame'",
        "set ylabel {}".format(quote(("Time" if detailed else "Frame time") + " (" + unit + ")")),
        "set grid",
        # Below the plot, the legend leaves it the chart's whole width, however long the names.
        "set key below vertical Left reverse maxcols 1",
        "set xrange [{}:{}]".format(min(numbers + [0]), max(numbers + [1])),
        "set xtics {}".format(whole_step(min(numbers + [0]), max(numbers + [1]))),
        "set format x '%.0f'",
    ]
    if spans_decades(values):
        script += ["set logscale y", "set format y '%g'"]
    else:
        script += ["set yrange [0:*]"]
    script.append(plot(plots))
    return script_text(script, 1000, 520 + 20 * len(plots))


def update_time_chart(groups: List[Tuple[str, Dict[str, float]]], variants: List[str], cpus: str = "") -> str:
    """Clustered bars on a log axis: groups is a list of (label, {variant: milliseconds})."""
    rows = []
    for k, (_, times) in enumerate(groups):
        rows.append([k] + [times.get(v, "?") for v in variants])
    values = [t for _, times in groups for t in times.values() if t > 0]
    low = 10 ** math.floor(math.log10(min(values))) if values else 0.01
    tics = ", ".join("{} {}".format(quote(label), k) for k, (label, _) in enumerate(groups))
    script = data_block("times", rows) + [
        "set title {}".format(quote(titled("Update time per scene and variant (median)", cpus))),
        "set ylabel 'Update time (ms, log scale)'",
        "set xlabel 'Scene and threads' offset 0, -1",
        "set datafile missing '?'",
        "set style data histogram",
        "set style histogram clustered gap 1",
        "set style fill solid 0.85 border -1",
        "set boxwidth 0.9",
        "set logscale y",
        "set format y '%g'",
        "set yrange [{}:*]".format(low),
        "set grid ytics",
        "set xtics ({}) scale 0".format(tics),
        "set xrange [-0.6:{}]".format(len(groups) - 0.4),
        "set key outside right top vertical Left reverse",
    ]
    plots = ["$times using {} lc rgb '{}' title {}".format(k + 2, colour_of(k), quote(v))
             for k, v in enumerate(variants)]
    script.append(plot(plots))
    return script_text(script, 1100, 560)


def growth_exponent(points: Sequence[Tuple[float, float]]) -> Optional[float]:
    """The least-squares slope of log(time) against log(voxels): 2 for a cost that grows as n²."""
    logs = [(math.log(x), math.log(y)) for x, y in points if x > 0 and y > 0]
    if len(set(x for x, _ in logs)) < 2:
        return None
    mean_x = sum(x for x, _ in logs) / len(logs)
    mean_y = sum(y for _, y in logs) / len(logs)
    spread = sum((x - mean_x) ** 2 for x, _ in logs)
    return sum((x - mean_x) * (y - mean_y) for x, y in logs) / spread


def scale_chart(series: List[Tuple[str, List[Tuple[int, float]]]], cpus: str = "") -> str:
    """series: (variant, [(voxels, µs per Update)]) on log-log axes, each with the exponent of
    the power law fitted to it in its legend entry."""
    script, plots, xs, ys = [], [], [], []
    for k, (variant, points) in enumerate(series):
        script += data_block("scale{}".format(k), points)
        xs += [p[0] for p in points]
        ys += [p[1] for p in points]
        exponent = growth_exponent(points)
        title = variant + (", time ~ n^{:.2f}".format(exponent) if exponent is not None else "")
        plots.append(
            "$scale{} using 1:2 with linespoints pt 7 ps 0.8 lw 2 lc rgb '{}' title {}".format(
                k, colour_of(k), quote(title)
            )
        )
    script += [
        "set title {}".format(quote(titled("Update time against scene size (one thread, median)", cpus))),
        "set xlabel 'Voxels in the scene, n (log scale)'",
        "set ylabel 'Microseconds per Update (log scale)'",
        "set grid",
        "set key outside right top vertical Left reverse",
        "set logscale xy",
        "set format x '%g'",
        "set format y '%g'",
        "set xrange [{}:{}]".format(min(xs) / 1.3, max(xs) * 1.3),
        "set yrange [{}:{}]".format(min(ys) / 2, max(ys) * 2),
    ]
    script.append(plot(plots))
    return script_text(script, 1100, 560)


def ns_per_pair_chart(series: List[Tuple[str, List[Tuple[int, float]]]], marks: List[Tuple[float, str, str]],
                      per_ray: Sequence[Tuple[str, List[Tuple[int, float]], str]] = (), cpus: str = "") -> str:
    """series: (variant, [(voxels, ns per pair)]); marks: (voxels, label, colour) where a
    working set passes a cache size; perRay: (variant, [(voxels, ns per ray)], colour), drawn
    against the right axis."""
    script = []
    xs = []
    ys = []
    for k, (_, points) in enumerate(series):
        script += data_block("pairs{}".format(k), points)
        xs += [p[0] for p in points]
        ys += [p[1] for p in points]
    x_low, x_high = min(xs), max(xs)
    title = titled("Cost per pair against scene size (one thread, fastest of the repeats)", cpus)
    script += [
        "set title {}".format(quote(title)),
        "set xlabel 'Voxels in the scene (log scale)'",
        "set ylabel {}".format(quote("Nanoseconds per pair" + (" (log scale)" if spans_decades(ys) else ""))),
        "set grid",
        "set key outside right top vertical Left reverse",
        "set logscale x",
        "set format x '%g'",
        "set xrange [{}:{}]".format(x_low / 1.3, x_high * 1.3),
    ]
    # Headroom above the lines for the cache marks' labels.
    if spans_decades(ys):
        low = 10 ** math.floor(math.log10(min(ys) / 1.2))
        high = low * (max(ys) * 1.5 / low) ** (1 / 0.6)
        script += ["set logscale y", "set format y '%g'", "set yrange [{}:{}]".format(low, high)]
    else:
        script += ["set yrange [0:{}]".format(max(ys) / 0.6)]
    # Labels sit left of their line; one whose line is close to the one before goes right of it.
    previous, level = None, 0
    for voxels, label, colour in sorted(marks):
        if not x_low / 1.3 <= voxels <= x_high * 1.3:
            continue
        level = 1 - level if previous and math.log10(voxels / previous) < 0.06 else 0
        previous = voxels
        script += [
            "set arrow from {v}, graph 0 to {v}, graph 1 nohead dt 2 lw 1.5 lc rgb '{c}'".format(v=voxels, c=colour),
            "set label {} at {}, graph 0.98 rotate by 90 right offset {}, 0 tc rgb '{}'".format(
                quote(label), voxels, 1.4 if level else -0.8, colour
            ),
        ]
    plots = []
    for k, (variant, _) in enumerate(series):
        plots.append(
            "$pairs{} using 1:2 with linespoints pt 7 ps 0.8 lw 2 lc rgb '{}' title {}".format(
                k, colour_of(k), quote(variant)
            )
        )
    rays = [p[1] for _, points, _ in per_ray for p in points]
    if rays:
        # Whole decades, so that the axis has at least two labelled ticks.
        low, high = 10 ** math.floor(math.log10(min(rays))), 10 ** math.ceil(math.log10(max(rays) * 1.01))
        script += [
            "set y2label 'Nanoseconds per ray (log scale)'",
            "set logscale y2",
            "set format y2 '%g'",
            "set y2tics",
            "set ytics nomirror",
            "set y2range [{}:{}]".format(low, high),
        ]
    for k, (variant, points, colour) in enumerate(per_ray):
        script += data_block("rays{}".format(k), points)
        plots.append(
            "$rays{} using 1:2 axes x1y2 with linespoints pt 5 ps 0.8 lw 2 dt '-' lc rgb '{}' title {}".format(
                k, colour, quote(variant + ", per ray (right axis)")
            )
        )
    script.append(plot(plots))
    return script_text(script, 1100, 560)


def threads_chart(series: List[Tuple[str, List[Tuple[int, float]], str]], title: str) -> str:
    """series: (variant, [(threads, speedup)], colour); the ideal line is speedup = threads."""
    script = []
    top = 2
    for k, (_, points, _) in enumerate(series):
        script += data_block("speedup{}".format(k), points)
        top = max([top] + [p[0] for p in points])
    script += [
        "set title {}".format(quote(title)),
        "set xlabel 'Threads'",
        "set ylabel 'Speedup over one thread'",
        "set grid",
        "set key inside left top vertical Left reverse box opaque",
        "set xrange [1:{}]".format(top),
        "set yrange [0:{}]".format(top + 1),
        "set xtics 1" if top <= 16 else "set xtics autofreq",
    ]
    plots = ["x with lines dt 2 lw 1.5 lc rgb '#7f7f7f' title 'ideal'"]
    for k, (variant, _, colour) in enumerate(series):
        plots.append(
            "$speedup{} using 1:2 with linespoints pt 7 ps 1 lw 2 lc rgb '{}' title {}".format(
                k, colour, quote(variant)
            )
        )
    script.append(plot(plots))
    return script_text(script, 960, 560)
