#!/usr/bin/env python3
"""Search for the settings that minimise bad-2.0 on aloe at each size.

Usage: /usr/bin/python3 bench/tune.py --build build-bench [--cases aloe-quarter,...]
                                      [--passes N]
       /usr/bin/python3 bench/tune.py --build build-bench --presets [--runs N]
       /usr/bin/python3 bench/tune.py --build build-bench --suggest-range

A coordinate search over a coarse grid (the machine has 2 shared cores, so an
exhaustive grid is out of reach at full size): starting from a baseline, each
setting in turn is swept over its values with the others held, and the best
value is kept; --passes sweeps repeat that (default: 2 at quarter and half
size, 1 at full size). hash_table_size does not change the map, only the time
of the lookups, so it is set to the smallest prime at least the vertex count
of the grid in use. max_iterations stays at 300. The range is the truth's
known range with a small margin (bench/benchlib.py). The semi-global matcher
is scored at block sizes 3 and 5 on the same case, and the better kept for
the benchmark. Writes bench/settings.json (read by bench/bench.py) and prints
a table.

--presets looks instead for one set of settings that holds on every case at
once (aloe at three sizes and the generated pair): each candidate of a coarse
grid (PRESET_GRID) runs on all cases, and is scored by its mean bad-2.0 and
its total whole-run time. The accurate preset has the lowest mean bad-2.0;
the fast one the lowest total time among the candidates within
FAST_TOLERANCE points of it. Both are then run again with --runs runs each
(medians, alternating so both see the same machine), and the accurate one at
several iteration limits. hash_table_size follows the pixel count as the
command line sets it (hash_size_for). Writes bench/presets.json and prints
the README's table.

--suggest-range measures the tool's suggested range (vorex --suggest-range)
against the truth: on aloe at three sizes, the three scenes and on generated pairs whose
disparities span several ranges and sizes, the share of known truth pixels
inside the range (coverage) and the range's width beside the truth's extent.
"""
import argparse
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib  # noqa: E402

# Grids finer than 8 pixels are left out at full size: the vertex count, and
# with it the time of each run, grows with the square of 1 / spatial rate.
SPATIAL = {"aloe-quarter": [4, 8, 16], "aloe-half": [4, 8, 16, 32], "aloe-full": [8, 16, 32],
           "generated": [8, 16, 32]}


def grid_for(case_name):
    return [
        ("sample_rate_spatial", SPATIAL[case_name]),
        ("sample_rate_range", [8, 16, 32]),
        ("radius", [0, 2, 4, 7]),
        ("lambda", [0.03, 0.1, 0.3, 1.0, 3.0]),
        ("epsilon", [0, 2, 4, 8]),
    ]


def baseline(case_name):
    return {"sample_rate_spatial": 8, "sample_rate_range": 16, "radius": 4,
            "lambda": 0.3, "max_iterations": 300, "hash_table_size": 1000003, "epsilon": 0}


PRESET_CASES = ["aloe-quarter", "aloe-half", "aloe-full", "generated"]
PRESET_GRID = [
    ("sample_rate_spatial", [8, 16, 32]),
    ("sample_rate_range", [16, 32]),
    ("radius", [2, 4]),
    ("lambda", [0.3, 1.0]),
]
FAST_TOLERANCE = 5.0          # points of mean bad-2.0 the fast preset may give up
ITERATION_LIMITS = [100, 300, 1000]
PRESETS_FILE = os.path.join(benchlib.REPO, "bench", "presets.json")


def hash_size_for(width, height):
    """The command line's hash_table_size when none is given: the smallest
    prime at least a quarter of the pixel count (and at least 1009)."""
    return benchlib.next_prime(max(width * height // 4, 1009))


def prepare_cases(workdir, names):
    cases = []
    for name in names:
        if name == "generated":
            cases.append(benchlib.prepare_generated(workdir))
        elif os.path.isdir(benchlib.ALOE):
            cases.append(benchlib.prepare_aloe(workdir, name.split("-", 1)[1]))
        else:
            print("aloe pair not found at %s: %s skipped" % (benchlib.ALOE, name))
    return cases


def run_on_cases(tool, evaluator, workdir, cases, s):
    """bad-2.0 and whole-run time of settings s on each case."""
    out = {}
    for case in cases:
        t = dict(s, hash_table_size=hash_size_for(case["width"], case["height"]))
        r = benchlib.run_tool(tool, case, t, os.path.join(workdir, "run-" + case["name"]))
        fig = benchlib.evaluate(evaluator, r["map"], os.path.join(case["dir"], "truth.pfm"),
                                benchlib.tool_eval_args(case), images=False)
        out[case["name"]] = {"bad-2.0": fig["bad-2.0"], "time": r["time"]}
    return out


def summary(per_case):
    bad = [v["bad-2.0"] for v in per_case.values()]
    return sum(bad) / len(bad), sum(v["time"] for v in per_case.values())


def describe(s):
    return "spatial %d, range %d, radius %d, lambda %s, iterations %d, epsilon %d" % (
        s["sample_rate_spatial"], s["sample_rate_range"], s["radius"], s["lambda"],
        s["max_iterations"], s["epsilon"])


def presets(tool, evaluator, workdir, runs):
    import itertools
    import statistics

    cases = prepare_cases(workdir, PRESET_CASES)
    keys = [k for k, _ in PRESET_GRID]
    tried = []
    for values in itertools.product(*[v for _, v in PRESET_GRID]):
        s = dict(zip(keys, values), max_iterations=300, epsilon=0)
        per_case = run_on_cases(tool, evaluator, workdir, cases, s)
        bad, seconds = summary(per_case)
        tried.append((s, per_case))
        print("  %s: mean bad-2.0 %.2f, %.1f s  (%s)" % (
            describe(s), bad, seconds,
            ", ".join("%s %.2f" % (n, v["bad-2.0"]) for n, v in per_case.items())), flush=True)
    accurate = min(tried, key=lambda t: summary(t[1])[0])
    best_bad = summary(accurate[1])[0]
    fast = min((t for t in tried if summary(t[1])[0] <= best_bad + FAST_TOLERANCE),
               key=lambda t: summary(t[1])[1])

    # Fewer iterations for the fast preset, when that keeps it within the tolerance.
    s100 = dict(fast[0], max_iterations=100)
    per_case = run_on_cases(tool, evaluator, workdir, cases, s100)
    print("  %s: mean bad-2.0 %.2f, %.1f s" % ((describe(s100),) + summary(per_case)), flush=True)
    if summary(per_case)[0] <= best_bad + FAST_TOLERANCE and \
            summary(per_case)[1] < summary(fast[1])[1]:
        fast = (s100, per_case)

    # Medians of `runs` alternating runs of the two rows.
    rows = {"fast": fast[0], "accurate": accurate[0]}
    samples = {name: [] for name in rows}
    for _ in range(runs):
        for name, s in rows.items():
            samples[name].append(run_on_cases(tool, evaluator, workdir, cases, s))
    table = {}
    for name, s in rows.items():
        per_case = {c["name"]: {
            "bad-2.0": samples[name][0][c["name"]]["bad-2.0"],
            "time": statistics.median(r[c["name"]]["time"] for r in samples[name])}
            for c in cases}
        table[name] = {"settings": s, "cases": per_case}

    # What the iteration limit buys, on every case, with the accurate settings.
    iterations = {}
    for limit in ITERATION_LIMITS:
        s = dict(accurate[0], max_iterations=limit)
        iterations[str(limit)] = run_on_cases(tool, evaluator, workdir, cases, s)
        print("  iterations %d: %s" % (limit, ", ".join(
            "%s %.2f (%.1f s)" % (n, v["bad-2.0"], v["time"])
            for n, v in iterations[str(limit)].items())), flush=True)

    result = {"grid": {k: v for k, v in PRESET_GRID}, "fast_tolerance": FAST_TOLERANCE,
              "runs": runs, "presets": table, "iterations": iterations,
              "tried": [{"settings": s, "cases": pc} for s, pc in tried]}
    with open(PRESETS_FILE, "w") as f:
        json.dump(result, f, indent=1, sort_keys=True)
        f.write("\n")

    names = [c["name"] for c in cases]
    print()
    print("| preset | settings | " + " | ".join("%s time, bad-2.0" % n for n in names) +
          " | mean bad-2.0 |")
    print("|" + "---|" * (len(names) + 3))
    for name, row in table.items():
        bad, _ = summary(row["cases"])
        print("| %s | %s | %s | %.2f |" % (name, describe(row["settings"]), " | ".join(
            "%.2f s, %.2f %%" % (row["cases"][n]["time"], row["cases"][n]["bad-2.0"])
            for n in names), bad))


SUGGEST_SCENES = ["tsukuba", "teddy", "cones"]
# Generated pairs for the suggested range: (name, layer disparities, size).
SUGGEST_GENERATED = [
    ("generated", (10, 25, 40, 58), (1152, 864)),
    ("generated-near", (40, 70, 110, 150), (1152, 864)),
    ("generated-small", (2, 5, 9, 14), (480, 360)),
    ("generated-flat", (20, 22, 24, 26), (800, 600)),
]


def read_pfm(path):
    import numpy as np

    with open(path, "rb") as f:
        assert f.readline().strip() == b"Pf"
        w, h = map(int, f.readline().split())
        scale = float(f.readline())
        data = np.frombuffer(f.read(), dtype="<f4" if scale < 0 else ">f4")
    return data.reshape(h, w)[::-1]


def suggest_ranges(tool, workdir):
    import numpy as np
    import subprocess

    cases = prepare_cases(workdir, ["aloe-quarter", "aloe-half", "aloe-full"])
    for name in SUGGEST_SCENES:
        if os.path.isdir(os.path.join(benchlib.SCENES, name)):
            cases.append(benchlib.prepare_scene(workdir, name))
        else:
            print("scene not found at %s: %s skipped" % (benchlib.SCENES, name))
    for name, disps, size in SUGGEST_GENERATED:
        cases.append(benchlib.prepare_generated(workdir, name, disps, size))
    rows = []
    for case in cases:
        out = subprocess.run([tool, "--suggest-range", os.path.join(case["dir"], "left.png"),
                              os.path.join(case["dir"], "right.png")],
                             capture_output=True, text=True)
        truth = read_pfm(os.path.join(case["dir"], "truth.pfm"))
        known = truth[np.isfinite(truth)]
        t_lo, t_hi = float(known.min()), float(known.max())
        if out.returncode != 0:
            rows.append((case, None, None, t_lo, t_hi, out.stderr.strip()))
            continue
        lo, hi = map(int, out.stdout.split())
        coverage = 100.0 * float(((known >= lo) & (known <= hi)).mean())
        rows.append((case, (lo, hi), coverage, t_lo, t_hi, ""))
    print("| pair | size | truth | suggested | coverage | width / truth's extent |")
    print("|---|---|---|---|---|---|")
    for case, rng, coverage, t_lo, t_hi, err in rows:
        if rng is None:
            print("| %s | %d x %d | %.1f..%.1f | %s | | |" % (
                case["name"], case["width"], case["height"], t_lo, t_hi, err))
            continue
        print("| %s | %d x %d | %.1f..%.1f | %d..%d | %.2f %% | %d / %.1f = %.2f |" % (
            case["name"], case["width"], case["height"], t_lo, t_hi, rng[0], rng[1], coverage,
            rng[1] - rng[0], t_hi - t_lo, (rng[1] - rng[0]) / max(t_hi - t_lo, 1e-9)))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", required=True)
    ap.add_argument("--cases", default="aloe-quarter,aloe-half,aloe-full")
    ap.add_argument("--passes", type=int, default=0, help="0: 2 below full size, 1 at full size")
    ap.add_argument("--presets", action="store_true",
                    help="search one fast and one accurate set of settings for every case at once")
    ap.add_argument("--runs", type=int, default=3, help="runs per preset for the final medians")
    ap.add_argument("--suggest-range", action="store_true",
                    help="measure the coverage and width of the tool's suggested range")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    tool = os.path.join(build, "vorex")
    evaluator = os.path.join(build, "eval", "vorex_eval")
    workdir = os.path.join(build, "tune-work")
    os.makedirs(workdir, exist_ok=True)
    if args.presets:
        presets(tool, evaluator, workdir, args.runs)
        return
    if args.suggest_range:
        suggest_ranges(tool, os.path.join(build, "suggest-work"))
        return
    results = benchlib.load_settings()

    for name in args.cases.split(","):
        started = time.perf_counter()
        if name == "generated":
            case = benchlib.prepare_generated(workdir)
        else:
            if not os.path.isdir(benchlib.ALOE):
                print("aloe pair not found at %s: %s skipped" % (benchlib.ALOE, name))
                continue
            case = benchlib.prepare_aloe(workdir, name.split("-", 1)[1])
        truth = os.path.join(case["dir"], "truth.pfm")
        rundir = os.path.join(workdir, "run-" + name)
        vertices = {}  # (spatial, range) -> vertex count
        tried = {}     # settings key -> figures

        def score(s):
            grid = (s["sample_rate_spatial"], s["sample_rate_range"])
            if grid in vertices:
                s = dict(s, hash_table_size=benchlib.next_prime(vertices[grid]))
            key = json.dumps({k: v for k, v in s.items() if k != "hash_table_size"},
                             sort_keys=True)
            if key in tried:
                return tried[key]
            r = benchlib.run_tool(tool, case, s, rundir)
            if grid not in vertices and r["vertices"]:
                vertices[grid] = r["vertices"]
            fig = benchlib.evaluate(evaluator, r["map"], truth, benchlib.tool_eval_args(case),
                                    images=False)
            fig["time"] = r["time"]
            tried[key] = fig
            print("  %s  bad-2.0 %.2f  (%.1f s)" % (
                " ".join("%s=%s" % (k, s[k]) for k, _ in grid_for(name)), fig["bad-2.0"],
                r["time"]), flush=True)
            return fig

        best = baseline(name)
        best_fig = score(best)
        passes = args.passes or (1 if name in ("aloe-full", "generated") else 2)
        for _ in range(passes):
            changed = False
            for key, values in grid_for(name):
                for v in values:
                    if v == best[key]:
                        continue
                    cand = dict(best, **{key: v})
                    fig = score(cand)
                    if fig["bad-2.0"] < best_fig["bad-2.0"]:
                        best, best_fig, changed = cand, fig, True
            if not changed:
                break
        grid = (best["sample_rate_spatial"], best["sample_rate_range"])
        best["hash_table_size"] = benchlib.next_prime(vertices.get(grid, 1000003))

        sgbm = {}
        for block in (3, 5):
            pfm = os.path.join(workdir, "sgbm-%s-%d.pfm" % (name, block))
            benchlib.run_sgbm(case, block, 1, pfm)
            sgbm[str(block)] = benchlib.evaluate(evaluator, pfm, truth, images=False)
        block = min((3, 5), key=lambda b: sgbm[str(b)]["bad-2.0"])
        results[name] = {
            "settings": dict(best, sgbm_block=block),
            "range": [case["min_d"], case["max_d"]],
            "vertices": vertices.get(grid),
            "figures": best_fig,
            "sgbm": sgbm,
            "runs": len(tried),
            "seconds": round(time.perf_counter() - started),
        }
        with open(benchlib.SETTINGS_FILE, "w") as f:
            json.dump(results, f, indent=1, sort_keys=True)
            f.write("\n")
        print("%s: best bad-2.0 %.2f after %d runs (%.0f s); matcher bad-2.0 %.2f (block 3), "
              "%.2f (block 5)" % (name, best_fig["bad-2.0"], len(tried),
                                  time.perf_counter() - started, sgbm["3"]["bad-2.0"],
                                  sgbm["5"]["bad-2.0"]), flush=True)

    print()
    print("| case | range | spatial | range bins | radius | lambda | epsilon | hash_table_size "
          "| bad-2.0 | bad-1.0 | MAE | matcher bad-2.0 (block) |")
    print("|" + "---|" * 12)
    for name, r in results.items():
        s, f = r["settings"], r["figures"]
        b = str(s["sgbm_block"])
        print("| %s | %d..%d | %d | %d | %d | %s | %d | %d | %.2f | %.2f | %.3f | %.2f (%s) |"
              % (name, r["range"][0], r["range"][1], s["sample_rate_spatial"],
                 s["sample_rate_range"], s["radius"], s["lambda"], s["epsilon"],
                 s["hash_table_size"], f["bad-2.0"], f["bad-1.0"], f["mae"],
                 r["sgbm"][b]["bad-2.0"], b))


if __name__ == "__main__":
    main()
