"""gnuplot as the charts use it: scripts with their data inline, text that can never be
evaluated, and the SVG taken from gnuplot's standard output so that no path reaches it.
"""

import subprocess
from typing import Iterable, List, Sequence, Union

from files import fail

# One colour per series, in plot order; gnuplot's own default set is hard to tell apart.
COLOURS = ["#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#17becf", "#8c564b", "#e377c2", "#7f7f7f"]

TERMINAL = "set terminal svg size {width},{height} dynamic noenhanced font 'Sans,13' background rgb 'white'"


def colour_of(index: int) -> str:
    return COLOURS[index % len(COLOURS)]


def quote(text: object) -> str:
    """A gnuplot string expression holding text as it is. gnuplot substitutes backticks and
    @macros everywhere but in single quotes, where only '' is special; a line break cannot be
    written there, so lines are joined with a double-quoted "\\n" of our own."""
    lines = []
    for line in str(text).split("\n"):
        line = "".join(c if c.isprintable() else "?" for c in line)
        lines.append("'" + line.replace("'", "''") + "'")
    return ' . "\\n" . '.join(lines)


def data_block(name: str, rows: Iterable[Sequence[Union[int, float, str]]]) -> List[str]:
    """Rows of numbers as an inline data block; anything else is refused, so no name can
    end up among them."""
    lines = ["$" + name + " << EOD"]
    for row in rows:
        for cell in row:
            if isinstance(cell, bool) or not isinstance(cell, (int, float)) and cell != "?":
                raise ValueError("not a number in a chart's data: {!r}".format(cell))
        lines.append(" ".join(repr(float(cell)) if isinstance(cell, float) else str(cell) for cell in row))
    lines.append("EOD")
    return lines


def script_text(lines: List[str], width: int, height: int) -> str:
    """The whole script: the terminal, output to standard output, then lines."""
    return "\n".join([TERMINAL.format(width=width, height=height), "set output"] + lines) + "\n"


def draw(text: str, what: str) -> bytes:
    """The SVG gnuplot draws from the script text; -d keeps any startup file out of it."""
    try:
        result = subprocess.run(["gnuplot", "-d"], input=text.encode("utf-8", "replace"), capture_output=True)
    except FileNotFoundError:
        fail("gnuplot is not installed (scripts/deps report installs it)")
    svg = result.stdout
    if result.returncode != 0 or b"<svg" not in svg[:2000] or not svg.rstrip().endswith(b"</svg>"):
        errors = result.stderr.decode("utf-8", "replace").strip().splitlines()
        fail("gnuplot could not draw {}: {}".format(what, errors[-1] if errors else "no output"))
    return svg
