"""scripts/compare A.json B.json [--markdown]: two benchmark results of the same scenes side by
side (before and after a change, or two machines): per scene and variant both medians, B/A,
and whether the two differ by more than each run's own spread of its repeats.
"""

import argparse
import json
import math
import sys
from typing import Any, Dict, List, Optional, Sequence, Tuple

from files import decode_text, fail, main, read_regular_file, printable, write_out

BenchRun = Dict[str, Any]
Result = Dict[str, Any]

# The times a result may give; median_us is the one it must.
TIME_FIELDS = ("median_us", "min_us", "p90_us", "max_us")
# Longer integers are read as floats, so a number of any length is a value to refuse by name.
LONGEST_INTEGER = 30


class Arguments(argparse.ArgumentParser):
    def error(self, message: str) -> None:
        fail("{} (see --help)".format(message))


def is_number(value: object) -> bool:
    return isinstance(value, (int, float)) and not isinstance(value, bool) and math.isfinite(value)


def _integer(text: str) -> Any:
    return int(text) if len(text) <= LONGEST_INTEGER else float(text)


def json_decoder() -> json.JSONDecoder:
    """JSON as the benchmark writes it; NaN, Infinity and numbers too long for an int come
    through as floats, for the field checks to refuse by name."""
    return json.JSONDecoder(parse_int=_integer, parse_constant=float)


def read_runs(path: str) -> List[BenchRun]:
    """The benchmark documents in a file: one, or several written one after another."""
    text = decode_text(path, read_regular_file(path))
    decoder, runs, at = json_decoder(), [], 0
    while True:
        while at < len(text) and text[at].isspace():
            at += 1
        if at == len(text):
            break
        try:
            run, at = decoder.raw_decode(text, at)
        except RecursionError:
            fail("{}: not a JSON document: nested too deeply".format(printable(path)))
        except ValueError as error:
            line = text.count("\n", 0, error.pos) + 1 if hasattr(error, "pos") else None
            where = "{}:{}".format(printable(path), line) if line else printable(path)
            fail("{}: not a JSON document: {}".format(where, getattr(error, "msg", str(error))[:200]))
        check_run(path, len(runs) + 1, run)
        runs.append(kept_fields(run))
    if not runs:
        fail("{}: no benchmark results".format(printable(path)))
    return runs


# What the table and its provenance lines read of a run; the rest (rounds, descriptions) is let go.
RUN_FIELDS = ("scene", "scale", "voxels", "origin", "origins", "jitter", "threads", "time", "commit", "compiler",
              "cpu_model", "simd", "cpus_usable")


def kept_fields(run: BenchRun) -> BenchRun:
    kept = {name: run[name] for name in RUN_FIELDS if name in run}
    kept["results"] = [{name: r[name] for name in ("logic",) + TIME_FIELDS if name in r} for r in run["results"]]
    return kept


def field_problem(run: BenchRun, name: str) -> Optional[str]:
    """What is wrong with one of a run's scene fields, or None when it is absent or usable."""
    if name not in run:
        return None
    value = run[name]
    if name == "scene":
        return None if isinstance(value, str) else "is not a name"
    if name in ("voxels", "threads"):
        return None if is_number(value) and value == int(value) and value >= 0 else "is not a whole number"
    if name == "origin":
        ok = isinstance(value, list) and len(value) <= 3 and all(is_number(v) for v in value)
        return None if ok else "is not a point"
    return None if is_number(value) else "is not a finite number"


def check_run(path: str, number: int, run: Any) -> None:
    where = "{}: result {}".format(printable(path), number)
    if not isinstance(run, dict) or not isinstance(run.get("results"), list):
        fail("{}: not a voxelbench-bench --json result (no results)".format(where))
    for name in ("scene", "scale", "voxels", "origin", "jitter", "threads"):
        problem = field_problem(run, name)
        if problem:
            fail("{}: {} {}".format(where, name, problem))
    for result in run["results"]:
        if not isinstance(result, dict) or not isinstance(result.get("logic"), str):
            fail("{}: a result without its logic".format(where))
        if "median_us" not in result:
            fail("{}: {} has no median_us".format(where, printable(result["logic"][:80])))
        for name in TIME_FIELDS:
            if name in result and not (is_number(result[name]) and result[name] >= 0):
                fail("{}: {}: {} is not a time in microseconds".format(where, printable(result["logic"][:80]), name))


def origins_key(run: BenchRun) -> str:
    """Where the light stood: the points of the rounds (the orbit's, or a pinned one), or the one
    origin of a run made before there were origins."""
    origins = run.get("origins")
    if isinstance(origins, list) and origins:
        return str([o.get("origin") if isinstance(o, dict) else o for o in origins])
    origin = run.get("origin")
    return str([origin]) if origin is not None else "None"


def scene_key(run: BenchRun) -> Tuple[Any, ...]:
    return (run.get("scene"), str(run.get("scale")), origins_key(run), str(run.get("jitter")), run.get("threads"))


def scene_text(run: BenchRun) -> str:
    scene = run.get("scene", "?")
    if scene == "custom":
        scene = "scale {}".format(run.get("scale"))
    if run.get("jitter"):
        scene += ", jitter {}".format(run["jitter"])
    threads = run.get("threads", "?")
    return "{}, {} thread{}".format(scene, threads, "" if threads == 1 else "s")


# What makes two results the same scene: a count of voxels, the scale and the jitter.
SCENE_FIELDS = ("voxels", "scale", "jitter")


def scene_facts(run: BenchRun) -> str:
    facts = [str(run.get("scene", "?"))] + ["{} {}".format(name, run.get(name, "?")) for name in SCENE_FIELDS]
    return printable(", ".join(facts))


def same_scene(a: BenchRun, b: BenchRun) -> bool:
    return all(a.get(name) == b.get(name) for name in SCENE_FIELDS)


def spread(result: Result) -> Tuple[float, float]:
    """The range a run's own repeats put its time in: fastest to p90 (or slowest, or median)."""
    low = result.get("min_us", result["median_us"])
    for key in ("p90_us", "max_us"):
        if is_number(result.get(key)):
            return low, result[key]
    return low, result["median_us"]


def verdict(a: Result, b: Result) -> str:
    low_a, high_a = spread(a)
    low_b, high_b = spread(b)
    if low_b > high_a:
        return "slower"
    if high_b < low_a:
        return "faster"
    return "within spread"


Pair = Tuple[int, BenchRun, int, BenchRun]


def pair_runs(runs_a: List[BenchRun], runs_b: List[BenchRun]) -> Tuple[List[Pair], List[BenchRun], List[BenchRun]]:
    """(number in A, run A, number in B, run B) of the same scene; two files of one result
    each are compared whatever their thread counts (all cores on two machines)."""
    if len(runs_a) == 1 and len(runs_b) == 1:
        return [(1, runs_a[0], 1, runs_b[0])], [], []
    by_key = {scene_key(run): (k, run) for k, run in enumerate(runs_b, 1)}
    pairs = [(k, run) + by_key[scene_key(run)] for k, run in enumerate(runs_a, 1) if scene_key(run) in by_key]
    keys_a = set(scene_key(run) for run in runs_a)
    only_a = [run for run in runs_a if scene_key(run) not in by_key]
    only_b = [run for run in runs_b if scene_key(run) not in keys_a]
    return pairs, only_a, only_b


def check_scenes(path_a: str, path_b: str, pairs: Sequence[Pair]) -> None:
    """Refuses, with one line, the first pair whose scenes differ."""
    for number_a, a, number_b, b in pairs:
        if not same_scene(a, b):
            fail("{} result {} ({}) and {} result {} ({}) are different scenes; --any-scene compares them "
                 "anyway".format(printable(path_a), number_a, scene_facts(a), printable(path_b), number_b,
                                 scene_facts(b)))


def table_rows(pairs: Sequence[Pair]) -> List[List[Any]]:
    rows = []
    for _, a, _, b in pairs:
        text_a, text_b = scene_text(a), scene_text(b)
        scene = text_a if text_a == text_b else "{} / {}".format(text_a, text_b)
        results_a = {r["logic"]: r for r in a["results"]}
        results_b = {r["logic"]: r for r in b["results"]}
        names = list(results_a) + [name for name in results_b if name not in results_a]
        for name in names:
            ra, rb = results_a.get(name), results_b.get(name)
            if ra and rb:
                ratio = "{:.3f}".format(rb["median_us"] / ra["median_us"]) if ra["median_us"] > 0 else "-"
                rows.append([scene, name, ra["median_us"], rb["median_us"], ratio, verdict(ra, rb)])
            else:
                rows.append([scene, name, ra["median_us"] if ra else "-", rb["median_us"] if rb else "-", "-",
                             "only in A" if ra else "only in B"])
    return rows


def provenance(name: str, path: str, runs: List[BenchRun]) -> str:
    run = runs[0]
    facts = [printable(path)]
    for key in ("time", "commit", "compiler", "cpu_model", "simd", "cpus_usable"):
        if key in run and isinstance(run[key], (str, int, float)):
            value = str(run[key])[:12] if key == "commit" else str(run[key])[:200]
            facts.append("{} {}".format(key, printable(value)))
    return "{}: {}".format(name, ", ".join(facts))


COLUMNS = ["scene", "logic", "A median_us", "B median_us", "B/A", "B against A"]


def text_table(rows: List[List[Any]]) -> List[str]:
    cells = [[printable(str(c)) for c in row] for row in [COLUMNS] + rows]
    widths = [max(len(row[k]) for row in cells) for k in range(len(COLUMNS))]
    right = {2, 3, 4}
    lines = []
    for row in cells:
        padded = [c.rjust(w) if k in right else c.ljust(w) for k, (c, w) in enumerate(zip(row, widths))]
        lines.append("  ".join(padded).rstrip())
    return lines


def markdown_cell(cell: Any) -> str:
    return printable(str(cell)).replace("|", "\\|")


def markdown_table(rows: List[List[Any]]) -> List[str]:
    lines = ["| " + " | ".join(COLUMNS) + " |", "| --- | --- | ---: | ---: | ---: | --- |"]
    lines += ["| " + " | ".join(markdown_cell(c) for c in row) + " |" for row in rows]
    return lines


def run(argv: List[str]) -> None:
    parser = Arguments(
        prog="compare",
        description="Two voxelbench-bench --json results of the same scenes side by side: per scene and variant "
        "both medians, B/A, and whether B is faster or slower beyond the two runs' own spread.",
    )
    parser.add_argument("a", metavar="A.json", help="the first run (before, or machine A)")
    parser.add_argument("b", metavar="B.json", help="the second run (after, or machine B)")
    parser.add_argument("--markdown", action="store_true", help="the table as Markdown")
    parser.add_argument("--any-scene", action="store_true",
                        help="compare results whose scenes differ (voxel count, scale or jitter)")
    args = parser.parse_args(argv)
    runs_a, runs_b = read_runs(args.a), read_runs(args.b)
    pairs, only_a, only_b = pair_runs(runs_a, runs_b)
    if not pairs:
        fail("{} and {} hold no scene in common".format(printable(args.a), printable(args.b)))
    if not args.any_scene:
        check_scenes(args.a, args.b, pairs)
    bullet = "- " if args.markdown else ""
    lines = [bullet + provenance("A", args.a, runs_a), bullet + provenance("B", args.b, runs_b), ""]
    rows = table_rows(pairs)
    lines += markdown_table(rows) if args.markdown else text_table(rows)
    only = ["only in {}: {}".format(name, scene_text(run))
            for name, runs in (("A", only_a), ("B", only_b)) for run in runs]
    # A blank line first: in Markdown a line right after a table would be one of its rows.
    lines += [""] + [bullet + line for line in only] if only else []
    lines.append("")
    lines.append("B against A: faster or slower when B's fastest-to-p90 range of repeats lies wholly "
                 "outside A's, otherwise within spread.")
    write_out(lines)


if __name__ == "__main__":
    main("compare", run, sys.argv[1:])
