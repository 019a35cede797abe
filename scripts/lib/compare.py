"""scripts/compare A.json B.json [--markdown]: two benchmark results of the same scenes side by
side (before and after a change, or two machines): per scene and variant both medians, B/A,
and whether the two differ by more than each run's own spread of its repeats.
"""

import argparse
import json
import math
import sys

from files import Fail, Main, ReadRegularFile, Shown


class Arguments(argparse.ArgumentParser):
    def error(self, message):
        Fail("{} (see --help)".format(message))


def Number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool) and math.isfinite(value)


def ReadRuns(path):
    """The benchmark documents in a file: one, or several written one after another."""
    data = ReadRegularFile(path)
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as error:
        Fail("{}:{}: not UTF-8 text".format(Shown(path), data[: error.start].count(b"\n") + 1))
    decoder, runs, at = json.JSONDecoder(), [], 0
    while True:
        while at < len(text) and text[at].isspace():
            at += 1
        if at == len(text):
            break
        try:
            run, at = decoder.raw_decode(text, at)
        except ValueError as error:
            Fail("{}:{}: not a JSON document: {}".format(Shown(path), text.count("\n", 0, error.pos) + 1, error.msg))
        CheckRun(path, len(runs) + 1, run)
        runs.append(run)
    if not runs:
        Fail("{}: no benchmark results".format(Shown(path)))
    return runs


def CheckRun(path, number, run):
    where = "{}: result {}".format(Shown(path), number)
    if not isinstance(run, dict) or not isinstance(run.get("results"), list):
        Fail("{}: not a voxelbench-bench --json result (no results)".format(where))
    for result in run["results"]:
        if not isinstance(result, dict) or not isinstance(result.get("logic"), str):
            Fail("{}: a result without its logic".format(where))
        if not Number(result.get("median_us")):
            Fail("{}: {} has no median_us".format(where, Shown(result["logic"])))


def SceneKey(run):
    return (run.get("scene"), str(run.get("scale")), str(run.get("origin")), str(run.get("jitter")), run.get("threads"))


def SceneText(run):
    scene = run.get("scene", "?")
    if scene == "custom":
        scene = "scale {}".format(run.get("scale"))
    if run.get("jitter"):
        scene += ", jitter {}".format(run["jitter"])
    threads = run.get("threads", "?")
    return "{}, {} thread{}".format(scene, threads, "" if threads == 1 else "s")


def Spread(result):
    """The range a run's own repeats put its time in: fastest to p90 (or slowest, or median)."""
    low = result.get("min_us", result["median_us"])
    for key in ("p90_us", "max_us"):
        if Number(result.get(key)):
            return low, result[key]
    return low, result["median_us"]


def Verdict(a, b):
    lowA, highA = Spread(a)
    lowB, highB = Spread(b)
    if lowB > highA:
        return "slower"
    if highB < lowA:
        return "faster"
    return "within spread"


def Pairs(runsA, runsB):
    """(run A, run B) of the same scene; two files of one result each are compared whatever
    their thread counts (all cores on two machines)."""
    if len(runsA) == 1 and len(runsB) == 1:
        return [(runsA[0], runsB[0])], [], []
    byKey = {SceneKey(run): run for run in runsB}
    pairs = [(run, byKey[SceneKey(run)]) for run in runsA if SceneKey(run) in byKey]
    keysA = set(SceneKey(run) for run in runsA)
    onlyA = [run for run in runsA if SceneKey(run) not in byKey]
    onlyB = [run for run in runsB if SceneKey(run) not in keysA]
    return pairs, onlyA, onlyB


def Rows(pairs):
    rows = []
    for a, b in pairs:
        scene = SceneText(a) if SceneText(a) == SceneText(b) else "{} / {}".format(SceneText(a), SceneText(b))
        resultsB = {r["logic"]: r for r in b["results"]}
        names = [r["logic"] for r in a["results"]] + [r["logic"] for r in b["results"] if r["logic"] not in
                                                     set(x["logic"] for x in a["results"])]
        resultsA = {r["logic"]: r for r in a["results"]}
        for name in names:
            ra, rb = resultsA.get(name), resultsB.get(name)
            if ra and rb:
                ratio = "{:.3f}".format(rb["median_us"] / ra["median_us"]) if ra["median_us"] > 0 else "-"
                rows.append([scene, name, ra["median_us"], rb["median_us"], ratio, Verdict(ra, rb)])
            else:
                rows.append([scene, name, ra["median_us"] if ra else "-", rb["median_us"] if rb else "-", "-",
                             "only in A" if ra else "only in B"])
    return rows


def Provenance(name, path, runs):
    run = runs[0]
    facts = [Shown(path)]
    for key in ("time", "commit", "compiler", "cpu_model", "simd", "cpus_usable"):
        if key in run and isinstance(run[key], (str, int, float)):
            value = str(run[key])[:12] if key == "commit" else str(run[key])
            facts.append("{} {}".format(key, Shown(value)))
    return "{}: {}".format(name, ", ".join(facts))


Columns = ["scene", "logic", "A median_us", "B median_us", "B/A", "B against A"]


def Text(rows):
    cells = [[Shown(str(c)) for c in row] for row in [Columns] + rows]
    widths = [max(len(row[k]) for row in cells) for k in range(len(Columns))]
    right = {2, 3, 4}
    lines = []
    for row in cells:
        padded = [c.rjust(w) if k in right else c.ljust(w) for k, (c, w) in enumerate(zip(row, widths))]
        lines.append("  ".join(padded).rstrip())
    return lines


def Markdown(rows):
    escape = lambda c: Shown(str(c)).replace("|", "\\|")
    lines = ["| " + " | ".join(Columns) + " |", "| --- | --- | ---: | ---: | ---: | --- |"]
    lines += ["| " + " | ".join(escape(c) for c in row) + " |" for row in rows]
    return lines


def Run(argv):
    parser = Arguments(
        prog="compare",
        description="Two voxelbench-bench --json results of the same scenes side by side: per scene and variant "
        "both medians, B/A, and whether B is faster or slower beyond the two runs' own spread.",
    )
    parser.add_argument("a", metavar="A.json", help="the first run (before, or machine A)")
    parser.add_argument("b", metavar="B.json", help="the second run (after, or machine B)")
    parser.add_argument("--markdown", action="store_true", help="the table as Markdown")
    args = parser.parse_args(argv)
    runsA, runsB = ReadRuns(args.a), ReadRuns(args.b)
    pairs, onlyA, onlyB = Pairs(runsA, runsB)
    if not pairs:
        Fail("{} and {} hold no scene in common".format(Shown(args.a), Shown(args.b)))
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
    sys.stdout.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    Main("compare", Run, sys.argv[1:])
