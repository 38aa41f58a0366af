#!/usr/bin/env python3
"""Search for the settings that minimise bad-2.0 on aloe at each size.

Usage: /usr/bin/python3 bench/tune.py --build build-bench [--cases aloe-quarter,...]
                                      [--passes N]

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


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", required=True)
    ap.add_argument("--cases", default="aloe-quarter,aloe-half,aloe-full")
    ap.add_argument("--passes", type=int, default=0, help="0: 2 below full size, 1 at full size")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    tool = os.path.join(build, "vorex")
    evaluator = os.path.join(build, "eval", "vorex_eval")
    workdir = os.path.join(build, "tune-work")
    os.makedirs(workdir, exist_ok=True)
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
