#!/usr/bin/env python3
"""Per call, in one process: vorex's matcher beside the semi-global matcher's
compute(), as a program that matches pair after pair would call them.

Usage: VOREX_BUILD=build-bench /usr/bin/python3 bench/bench_calls.py [--runs N]
                               [--cases tsukuba,teddy,...] [--no-big]

For each scene of ../shared/data (tsukuba, teddy, cones, aloe half and full)
it times, fastest of --runs calls each (default 5), the methods in turn
within each round so that all see the same machine: vorex.Matcher with the
fast preset and the default on one thread, the default on every core, and
OpenCV's StereoSGBM with block 3 in its default mode (one thread: the mode
uses one whatever the setting) and in its 3-way mode on one thread and on
every core. Every matcher object is made once and reused, the truth's range
is searched. Then, unless --no-big, the whole process of the tool and of the
matcher on aloe doubled (cubic interpolation, 2564 x 2220) over 416
disparities: time and peak memory. Writes bench/CALLS.md.
"""
import argparse
import datetime
import os
import sys
import tempfile
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import benchlib  # noqa: E402

BUILD = os.path.abspath(os.environ.get("VOREX_BUILD", os.path.join(ROOT, "build-bench")))
sys.path.insert(0, os.path.join(BUILD, "python"))


def fastest(runs, methods):
    """{name: fastest seconds} over `runs` rounds, each method once a round."""
    best = {name: float("inf") for name in methods}
    for _ in range(runs):
        for name, call in methods.items():
            start = time.perf_counter()
            call()
            best[name] = min(best[name], time.perf_counter() - start)
    return best


def per_call(case, runs, cores):
    import cv2
    import vorex

    left = cv2.imread(os.path.join(case["dir"], "left.png"), cv2.IMREAD_COLOR)
    right = cv2.imread(os.path.join(case["dir"], "right.png"), cv2.IMREAD_COLOR)
    lo, hi = case["min_d"], case["max_d"]
    matchers = {
        "fast 1": vorex.Matcher(min_d=lo, max_d=hi, preset="fast", threads=1),
        "default 1": vorex.Matcher(min_d=lo, max_d=hi, threads=1),
        "default %d" % cores: vorex.Matcher(min_d=lo, max_d=hi, threads=cores),
    }
    sgbm = cv2.StereoSGBM_create(**benchlib.sgbm_params(lo, hi, 3))
    three = benchlib.sgbm_params(lo, hi, 3)
    three["mode"] = cv2.STEREO_SGBM_MODE_SGBM_3WAY
    threeway = cv2.StereoSGBM_create(**three)

    def opencv(matcher, threads):
        def call():
            cv2.setNumThreads(threads)
            matcher.compute(left, right)
        return call

    methods = {name: (lambda m=m: m.compute(left, right, bgr=True))
               for name, m in matchers.items()}
    methods["SGBM-3 1"] = opencv(sgbm, 1)
    methods["3WAY-3 1"] = opencv(threeway, 1)
    methods["3WAY-3 %d" % cores] = opencv(threeway, cores)
    for call in methods.values():  # a first call of each, untimed: pages and tables
        call()
    times = fastest(runs, methods)
    # Pages faulted in by one more call of the kept matcher (and of the
    # result arrays it hands back, which are new each call).
    import resource
    before = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
    matchers["default 1"].compute(left, right, bgr=True)
    faults = resource.getrusage(resource.RUSAGE_SELF).ru_minflt - before
    return times, faults


def big_case(workdir):
    import cv2

    d = os.path.join(workdir, "aloe-double")
    os.makedirs(d, exist_ok=True)
    for side in ("L", "R"):
        image = cv2.imread(os.path.join(benchlib.ALOE, "aloe%s.jpg" % side), cv2.IMREAD_COLOR)
        image = cv2.resize(image, (2 * image.shape[1], 2 * image.shape[0]),
                           interpolation=cv2.INTER_CUBIC)
        cv2.imwrite(os.path.join(d, "left.png" if side == "L" else "right.png"), image)
    return {"name": "aloe doubled", "dir": d, "width": 2564, "height": 2220,
            "min_d": 0, "max_d": 415}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--cases", default="tsukuba,teddy,cones,aloe-half,aloe-full")
    parser.add_argument("--no-big", action="store_true")
    args = parser.parse_args()
    if not os.path.isdir(benchlib.ALOE) or not os.path.isdir(benchlib.SCENES):
        print("bench_calls: ../shared/data is absent: nothing to measure", file=sys.stderr)
        return 2
    cores = os.cpu_count() or 1
    tool = os.path.join(BUILD, "vorex")
    rows = []
    started = time.perf_counter()
    with tempfile.TemporaryDirectory() as workdir:
        for name in args.cases.split(","):
            if name.startswith("aloe-"):
                case = benchlib.prepare_aloe(workdir, name.split("-", 1)[1])
            else:
                case = benchlib.prepare_scene(workdir, name)
            times, faults = per_call(case, args.runs, cores)
            rows.append((case, times, faults))
            print(case["name"], " ".join("%s %.1f ms" % (k, 1000 * v) for k, v in times.items()),
                  flush=True)
        big = None
        if not args.no_big:
            case = big_case(workdir)
            out = os.path.join(workdir, "big.pfm")
            big = {}
            for threads in (1, cores):
                t, mem, _ = benchlib.run_tool_args(tool, case, ["--threads", str(threads)], out)
                big["vorex default %d" % threads] = (t, mem)
                print("doubled: vorex %d threads %.2f s %.0f MB" % (threads, t, mem / 2**20),
                      flush=True)
            t, mem, _ = benchlib.run_sgbm_process(case, 3, "sgbm", out)
            big["SGBM-3 process"] = (t, mem)
            print("doubled: SGBM-3 %.2f s %.0f MB" % (t, mem / 2**20), flush=True)
    write(rows, big, cores, args.runs, time.perf_counter() - started)
    return 0


def write(rows, big, cores, runs, total):
    names = list(rows[0][1].keys())
    lines = ["# Per call, in one process", "",
             "Written by `bench/bench_calls.py` on %s UTC (%.0f s); fastest of %d calls each, the "
             "methods alternating, %d cores. ms per call; the ratios are to SGBM-3's compute() on "
             "one thread." % (datetime.datetime.utcnow().strftime("%Y-%m-%d %H:%M"), total, runs,
                              cores), "",
             "| scene | size x disparities | " + " | ".join(names) +
             " | fast 1 / SGBM | default 1 / SGBM | default %d / SGBM | default 1 / default %d |"
             " pages faulted in by a further call |" % (cores, cores),
             "|" + "---|" * (len(names) + 7)]
    for case, t, faults in rows:
        sgbm = t["SGBM-3 1"]
        lines.append("| %s | %d x %d x %d | " % (case["name"], case["width"], case["height"],
                                                  case["max_d"] - case["min_d"] + 1) +
                     " | ".join("%.1f" % (1000 * t[n]) for n in names) +
                     " | %.2f | %.2f | %.2f | %.2f |" % (
                         t["fast 1"] / sgbm, t["default 1"] / sgbm,
                         t["default %d" % cores] / sgbm, t["default 1"] / t["default %d" % cores]) +
                     " %d (the returned arrays: about %d) |" % (faults, case["width"] * case["height"] * 11 // 4096))
    if big:
        lines += ["", "Aloe doubled (2564 x 2220, cubic), disparities 0..415, whole processes:", "",
                  "| process | s | peak MB |", "|---|---|---|"]
        for name, (t, mem) in big.items():
            lines.append("| %s | %.2f | %.0f |" % (name, t, mem / 2**20))
    with open(os.path.join(HERE, "CALLS.md"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    sys.exit(main())
