#!/usr/bin/env python3
"""The data terms on the scenes with known disparities, beside the
semi-global matcher: bad-2.0 and whole-process time and memory.

Usage: /usr/bin/python3 bench/accuracy.py --build build-bench [--runs N]
                                          [--cases tsukuba,teddy,cones,aloe-half,aloe-full]
                                          [--search]

Each scene is matched over the truth's known range (bench/benchlib.py,
prepare_scene) by the tool's argument mode with --data-term cost and with
--data-term bounds (its other settings at their defaults), by StereoSGBM
block 3 (invalid pixels filled from their row) and by its 3-way mode, block
3, on images padded on the left so that the left strip is matched too. Every
method runs as a process of its own, one thread, and is timed as a whole
(start, reading, matching, writing a float map); times and peak memory are
medians over --runs runs, the methods alternating. bad-2.0 counts every
pixel with known truth; the matcher's process also reports the time of its
compute() call alone. Writes bench/ACCURACY.md.

--presets compares the tool's named presets (--preset fast, default,
accurate, bounds) with the matcher in the same way and writes
bench/PRESETS.md: the README's guide to settings.
--search instead runs the cost term over a grid of cell sizes on every scene
and prints each setting's per-scene and mean bad-2.0: a default must hold on
all of them, not win one.
"""
import argparse
import datetime
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib  # noqa: E402

METHODS = [
    ("vorex cost", "tool", ["--data-term", "cost"]),
    ("vorex bounds", "tool", ["--data-term", "bounds"]),
    ("SGBM-3", "sgbm", ("sgbm", False)),
    ("3WAY-3", "sgbm", ("3way", True)),
]
SGBM_METHODS = METHODS[2:]
PRESET_METHODS = [("preset " + name, "tool", ["--preset", name])
                  for name in ("fast", "default", "accurate", "bounds")] + SGBM_METHODS
SEARCH = [(s, r) for s in (8, 12, 16, 24) for r in (12, 16, 24)]


def run_method(tool, case, kind, how, out_pfm):
    if kind == "tool":
        # One thread, as the matcher's mode uses; bench_calls.py measures more.
        return benchlib.run_tool_args(tool, case, list(how) + ["--threads", "1"], out_pfm)
    mode, pad = how
    return benchlib.run_sgbm_process(case, 3, mode, out_pfm, pad=pad)


def score(case, out_pfm):
    truth = benchlib.read_pfm(os.path.join(case["dir"], "truth.pfm"))
    return benchlib.bad_percent(benchlib.read_pfm(out_pfm), truth)


def search(tool, workdir, cases):
    print("| spatial | range | " + " | ".join(c["name"] for c in cases) + " | mean |")
    print("|" + "---|" * (len(cases) + 3))
    for spatial, rate in SEARCH:
        bad = []
        for case in cases:
            out = os.path.join(workdir, "search-%s.pfm" % case["name"])
            benchlib.run_tool_args(tool, case, ["--data-term", "cost", "--spatial", str(spatial),
                                                "--range-rate", str(rate)], out)
            bad.append(score(case, out))
        print("| %d | %d | %s | %.2f |" % (spatial, rate, " | ".join("%.2f" % b for b in bad),
                                          statistics.mean(bad)), flush=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", required=True)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--cases", default=",".join(benchlib.SCENE_NAMES + ["aloe-full"]))
    ap.add_argument("--search", action="store_true")
    ap.add_argument("--presets", action="store_true")
    ap.add_argument("--results", default=None)
    args = ap.parse_args()
    methods = PRESET_METHODS if args.presets else METHODS
    results = args.results or os.path.join(benchlib.REPO, "bench",
                                           "PRESETS.md" if args.presets else "ACCURACY.md")

    tool = os.path.join(os.path.abspath(args.build), "vorex")
    workdir = os.path.join(os.path.abspath(args.build), "accuracy-work")
    os.makedirs(workdir, exist_ok=True)
    cases = [benchlib.prepare_scene(workdir, name) for name in args.cases.split(",")]
    if args.search:
        search(tool, workdir, [c for c in cases if c["name"] != "aloe-full"])
        return

    started = time.perf_counter()
    rows = []
    for case in cases:
        d = case["max_d"] - case["min_d"] + 1
        print("%s: %d x %d, disparities %d..%d" % (case["name"], case["width"], case["height"],
                                                   case["min_d"], case["max_d"]), flush=True)
        runs = {label: [] for label, _, _ in methods}
        bad = {}
        for _ in range(args.runs):
            for label, kind, how in methods:
                out = os.path.join(workdir, "%s-%s.pfm" % (case["name"], label.replace(" ", "-")))
                runs[label].append(run_method(tool, case, kind, how, out))
                bad[label] = score(case, out)
        row = {"case": case, "ndisp": d, "methods": {}}
        for label, kind, _ in methods:
            t = statistics.median(r[0] for r in runs[label])
            rss = statistics.median(r[1] for r in runs[label])
            compute = statistics.median(float(r[2]) for r in runs[label]) if kind == "sgbm" else None
            row["methods"][label] = {"bad": bad[label], "time": t, "rss": rss, "compute": compute}
            print("  %-13s bad-2.0 %6.2f %%  %.3f s  %4.0f MB%s" % (
                label, bad[label], t, rss / 2**20,
                "  (compute() %.3f s)" % compute if compute is not None else ""), flush=True)
        rows.append(row)
    write_results(results, methods, rows, args.runs, time.perf_counter() - started)


def write_results(path, methods, rows, runs, total):
    labels = [label for label, _, _ in methods]
    first = labels[0]
    out = ["# %s beside the semi-global matcher\n" % (
               "The presets" if first.startswith("preset") else "The data terms"),
           "Written by `bench/accuracy.py` on %s UTC (%.0f s); medians of %d runs, one thread.\n"
           % (datetime.datetime.utcnow().strftime("%Y-%m-%d %H:%M"), total, runs),
           "bad-2.0: per cent of the pixels with known truth more than 2 off; range: the "
           "truth's. Time and memory: the whole process (peak resident set size).\n",
           "| scene | size | disparities | " + " | ".join("%s bad-2.0" % l for l in labels) + " |",
           "|" + "---|" * (3 + len(labels))]
    for r in rows:
        c = r["case"]
        out.append("| %s | %d x %d | %d..%d | %s |" % (
            c["name"], c["width"], c["height"], c["min_d"], c["max_d"],
            " | ".join("%.2f" % r["methods"][l]["bad"] for l in labels)))
    scored = [r for r in rows if r["case"]["name"] != "aloe-full"]
    if scored:
        out.append("| mean (without aloe-full) | | | %s |" % " | ".join(
            "%.2f" % statistics.mean(r["methods"][l]["bad"] for r in scored) for l in labels))
    out.append("")
    out.append("| scene | " + " | ".join("%s s / MB" % l for l in labels) +
               " | SGBM-3 compute() s | %s / SGBM-3 time |" % first)
    out.append("|" + "---|" * (3 + len(labels)))
    for r in rows:
        m = r["methods"]
        out.append("| %s | %s | %.3f | %.2f |" % (
            r["case"]["name"], " | ".join("%.3f / %.0f" % (m[l]["time"], m[l]["rss"] / 2**20)
                                          for l in labels),
            m["SGBM-3"]["compute"], m[first]["time"] / m["SGBM-3"]["time"]))
    out.append("")
    with open(path, "w") as f:
        f.write("\n".join(out))
    print("\n".join(out))


if __name__ == "__main__":
    main()
