"""scripts/compare A.json B.json [--markdown]: two benchmark results of the same scenes side by
side (before and after a change, or two machines): per scene and variant both medians, B/A,
and whether the two differ by more than each run's own spread of its repeats.
"""

import argparse
import json
import math
import sys
from typing import Any, Dict, List, Optional, Sequence, Tuple

from files import DecodeText, Fail, Main, ReadRegularFile, Shown, WriteOut

BenchRun = Dict[str, Any]
Result = Dict[str, Any]

# The times a result may give; median_us is the one it must.
TimeFields = ("median_us", "min_us", "p90_us", "max_us")
# Longer integers are read as floats, so a number of any length is a value to refuse by name.
LongestInteger = 30


class Arguments(argparse.ArgumentParser):
    def error(self, message: str) -> None:
        Fail("{} (see --help)".format(message))


def Number(value: object) -> bool:
    return isinstance(value, (int, float)) and not isinstance(value, bool) and math.isfinite(value)


def _Integer(text: str) -> Any:
    return int(text) if len(text) <= LongestInteger else float(text)


def Decoder() -> json.JSONDecoder:
    """JSON as the benchmark writes it; NaN, Infinity and numbers too long for an int come
    through as floats, for the field checks to refuse by name."""
    return json.JSONDecoder(parse_int=_Integer, parse_constant=float)


def ReadRuns(path: str) -> List[BenchRun]:
    """The benchmark documents in a file: one, or several written one after another."""
    text = DecodeText(path, ReadRegularFile(path))
    decoder, runs, at = Decoder(), [], 0
    while True:
        while at < len(text) and text[at].isspace():
            at += 1
        if at == len(text):
            break
        try:
            run, at = decoder.raw_decode(text, at)
        except RecursionError:
            Fail("{}: not a JSON document: nested too deeply".format(Shown(path)))
        except ValueError as error:
            line = text.count("\n", 0, error.pos) + 1 if hasattr(error, "pos") else None
            where = "{}:{}".format(Shown(path), line) if line else Shown(path)
            Fail("{}: not a JSON document: {}".format(where, getattr(error, "msg", str(error))[:200]))
        CheckRun(path, len(runs) + 1, run)
        runs.append(Kept(run))
    if not runs:
        Fail("{}: no benchmark results".format(Shown(path)))
    return runs


# What the table and its provenance lines read of a run; the rest (rounds, descriptions) is let go.
RunFields = ("scene", "scale", "voxels", "origin", "origins", "jitter", "threads", "time", "commit", "compiler", "cpu_model",
             "simd", "cpus_usable")


def Kept(run: BenchRun) -> BenchRun:
    kept = {name: run[name] for name in RunFields if name in run}
    kept["results"] = [{name: r[name] for name in ("logic",) + TimeFields if name in r} for r in run["results"]]
    return kept


def FieldProblem(run: BenchRun, name: str) -> Optional[str]:
    """What is wrong with one of a run's scene fields, or None when it is absent or usable."""
    if name not in run:
        return None
    value = run[name]
    if name == "scene":
        return None if isinstance(value, str) else "is not a name"
    if name in ("voxels", "threads"):
        return None if Number(value) and value == int(value) and value >= 0 else "is not a whole number"
    if name == "origin":
        ok = isinstance(value, list) and len(value) <= 3 and all(Number(v) for v in value)
        return None if ok else "is not a point"
    return None if Number(value) else "is not a finite number"


def CheckRun(path: str, number: int, run: Any) -> None:
    where = "{}: result {}".format(Shown(path), number)
    if not isinstance(run, dict) or not isinstance(run.get("results"), list):
        Fail("{}: not a voxelbench-bench --json result (no results)".format(where))
    for name in ("scene", "scale", "voxels", "origin", "jitter", "threads"):
        problem = FieldProblem(run, name)
        if problem:
            Fail("{}: {} {}".format(where, name, problem))
    for result in run["results"]:
        if not isinstance(result, dict) or not isinstance(result.get("logic"), str):
            Fail("{}: a result without its logic".format(where))
        if "median_us" not in result:
            Fail("{}: {} has no median_us".format(where, Shown(result["logic"][:80])))
        for name in TimeFields:
            if name in result and not (Number(result[name]) and result[name] >= 0):
                Fail("{}: {}: {} is not a time in microseconds".format(where, Shown(result["logic"][:80]), name))


def OriginsKey(run: BenchRun) -> str:
    """Where the light stood: the points of the rounds (the orbit's, or a pinned one), or the one
    origin of a run made before there were origins."""
    origins = run.get("origins")
    if isinstance(origins, list) and origins:
        return str([o.get("origin") if isinstance(o, dict) else o for o in origins])
    origin = run.get("origin")
    return str([origin]) if origin is not None else "None"


def SceneKey(run: BenchRun) -> Tuple[Any, ...]:
    return (run.get("scene"), str(run.get("scale")), OriginsKey(run), str(run.get("jitter")), run.get("threads"))


def SceneText(run: BenchRun) -> str:
    scene = run.get("scene", "?")
    if scene == "custom":
        scene = "scale {}".format(run.get("scale"))
    if run.get("jitter"):
        scene += ", jitter {}".format(run["jitter"])
    threads = run.get("threads", "?")
    return "{}, {} thread{}".format(scene, threads, "" if threads == 1 else "s")


# What makes two results the same scene: a count of voxels, the scale and the jitter.
SceneFields = ("voxels", "scale", "jitter")


def SceneFacts(run: BenchRun) -> str:
    facts = [str(run.get("scene", "?"))] + ["{} {}".format(name, run.get(name, "?")) for name in SceneFields]
    return Shown(", ".join(facts))


def SameScene(a: BenchRun, b: BenchRun) -> bool:
    return all(a.get(name) == b.get(name) for name in SceneFields)


def Spread(result: Result) -> Tuple[float, float]:
    """The range a run's own repeats put its time in: fastest to p90 (or slowest, or median)."""
    low = result.get("min_us", result["median_us"])
    for key in ("p90_us", "max_us"):
        if Number(result.get(key)):
            return low, result[key]
    return low, result["median_us"]


def Verdict(a: Result, b: Result) -> str:
    lowA, highA = Spread(a)
    lowB, highB = Spread(b)
    if lowB > highA:
        return "slower"
    if highB < lowA:
        return "faster"
    return "within spread"


Pair = Tuple[int, BenchRun, int, BenchRun]


def Pairs(runsA: List[BenchRun], runsB: List[BenchRun]) -> Tuple[List[Pair], List[BenchRun], List[BenchRun]]:
    """(number in A, run A, number in B, run B) of the same scene; two files of one result
    each are compared whatever their thread counts (all cores on two machines)."""
    if len(runsA) == 1 and len(runsB) == 1:
        return [(1, runsA[0], 1, runsB[0])], [], []
    byKey = {SceneKey(run): (k, run) for k, run in enumerate(runsB, 1)}
    pairs = [(k, run) + byKey[SceneKey(run)] for k, run in enumerate(runsA, 1) if SceneKey(run) in byKey]
    keysA = set(SceneKey(run) for run in runsA)
    onlyA = [run for run in runsA if SceneKey(run) not in byKey]
    onlyB = [run for run in runsB if SceneKey(run) not in keysA]
    return pairs, onlyA, onlyB


def CheckScenes(pathA: str, pathB: str, pairs: Sequence[Pair]) -> None:
    """Refuses, with one line, the first pair whose scenes differ."""
    for numberA, a, numberB, b in pairs:
        if not SameScene(a, b):
            Fail("{} result {} ({}) and {} result {} ({}) are different scenes; --any-scene compares them "
                 "anyway".format(Shown(pathA), numberA, SceneFacts(a), Shown(pathB), numberB, SceneFacts(b)))


def Rows(pairs: Sequence[Pair]) -> List[List[Any]]:
    rows = []
    for _, a, _, b in pairs:
        textA, textB = SceneText(a), SceneText(b)
        scene = textA if textA == textB else "{} / {}".format(textA, textB)
        resultsA = {r["logic"]: r for r in a["results"]}
        resultsB = {r["logic"]: r for r in b["results"]}
        names = list(resultsA) + [name for name in resultsB if name not in resultsA]
        for name in names:
            ra, rb = resultsA.get(name), resultsB.get(name)
            if ra and rb:
                ratio = "{:.3f}".format(rb["median_us"] / ra["median_us"]) if ra["median_us"] > 0 else "-"
                rows.append([scene, name, ra["median_us"], rb["median_us"], ratio, Verdict(ra, rb)])
            else:
                rows.append([scene, name, ra["median_us"] if ra else "-", rb["median_us"] if rb else "-", "-",
                             "only in A" if ra else "only in B"])
    return rows


def Provenance(name: str, path: str, runs: List[BenchRun]) -> str:
    run = runs[0]
    facts = [Shown(path)]
    for key in ("time", "commit", "compiler", "cpu_model", "simd", "cpus_usable"):
        if key in run and isinstance(run[key], (str, int, float)):
            value = str(run[key])[:12] if key == "commit" else str(run[key])[:200]
            facts.append("{} {}".format(key, Shown(value)))
    return "{}: {}".format(name, ", ".join(facts))


Columns = ["scene", "logic", "A median_us", "B median_us", "B/A", "B against A"]


def Text(rows: List[List[Any]]) -> List[str]:
    cells = [[Shown(str(c)) for c in row] for row in [Columns] + rows]
    widths = [max(len(row[k]) for row in cells) for k in range(len(Columns))]
    right = {2, 3, 4}
    lines = []
    for row in cells:
        padded = [c.rjust(w) if k in right else c.ljust(w) for k, (c, w) in enumerate(zip(row, widths))]
        lines.append("  ".join(padded).rstrip())
    return lines


def MarkdownCell(cell: Any) -> str:
    return Shown(str(cell)).replace("|", "\\|")


def Markdown(rows: List[List[Any]]) -> List[str]:
    lines = ["| " + " | ".join(Columns) + " |", "| --- | --- | ---: | ---: | ---: | --- |"]
    lines += ["| " + " | ".join(MarkdownCell(c) for c in row) + " |" for row in rows]
    return lines


def Run(argv: List[str]) -> None:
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
    runsA, runsB = ReadRuns(args.a), ReadRuns(args.b)
    pairs, onlyA, onlyB = Pairs(runsA, runsB)
    if not pairs:
        Fail("{} and {} hold no scene in common".format(Shown(args.a), Shown(args.b)))
    if not args.any_scene:
        CheckScenes(args.a, args.b, pairs)
    bullet = "- " if args.markdown else ""
    lines = [bullet + Provenance("A", args.a, runsA), bullet + Provenance("B", args.b, runsB), ""]
    rows = Rows(pairs)
    lines += Markdown(rows) if args.markdown else Text(rows)
    only = ["only in {}: {}".format(name, SceneText(run))
            for name, runs in (("A", onlyA), ("B", onlyB)) for run in runs]
    # A blank line first: in Markdown a line right after a table would be one of its rows.
    lines += [""] + [bullet + line for line in only] if only else []
    lines.append("")
    lines.append("B against A: faster or slower when B's fastest-to-p90 range of repeats lies wholly "
                 "outside A's, otherwise within spread.")
    WriteOut(lines)


if __name__ == "__main__":
    Main("compare", Run, sys.argv[1:])
