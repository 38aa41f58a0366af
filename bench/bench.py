#!/usr/bin/env python3
"""The side-by-side benchmark: the tool and the semi-global matcher on the
same pairs, timed in the same run and scored by vorex_eval.

Called by bench/run.sh once the build is ready. For each case (aloe at
quarter, half and full size when ../shared/data/aloe exists, and a generated
pair of about one megapixel) it reports, median of --runs runs: the tool's
whole-run time and peak memory per pixel, the matcher's compute time, the
ratio of the two, the accuracy of both, and the per-stage times of
bench_stages. Writes bench/RESULTS.md.
"""
import argparse
import datetime
import json
import os
import platform
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib  # noqa: E402

# Used for a case that bench/settings.json (written by bench/tune.py) does not cover.
DEFAULT_SETTINGS = {"sample_rate_spatial": 16, "sample_rate_range": 16, "radius": 4,
                    "lambda": 0.3, "max_iterations": 300, "hash_table_size": 1000003,
                    "epsilon": 0, "sgbm_block": 5}


def machine_notes():
    model = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    mem = ""
    try:
        with open("/proc/meminfo") as f:
            kb = int(f.readline().split()[1])
            mem = "%.0f GiB RAM" % (kb / 1024 / 1024)
    except (OSError, ValueError, IndexError):
        pass
    gxx = subprocess.run(["g++", "--version"], capture_output=True, text=True).stdout.splitlines()
    import cv2
    return "%s, %d cores visible, %s; %s; %s; OpenCV %s, Python %s" % (
        model, os.cpu_count() or 0, mem, platform.platform(), gxx[0] if gxx else "g++ ?",
        cv2.__version__, platform.python_version())


def run_stages(exe, case, workdir):
    """Medians of bench_stages on the case's pair (its own fixed settings),
    or None when the executable is missing or fails."""
    if exe is None or not os.path.exists(exe):
        return None, "bench_stages not built: per-stage columns skipped"
    out_json = os.path.join(workdir, "stages-%s.json" % case["name"])
    cmd = [exe, os.path.join(case["dir"], "left.png"), os.path.join(case["dir"], "right.png"),
           str(case["min_d"]), str(case["max_d"]), "--benchmark_filter=-BM_Pipeline",
           "--benchmark_out=" + out_json, "--benchmark_out_format=json"]
    p = subprocess.run(cmd, capture_output=True, text=True, cwd=workdir)
    if p.returncode != 0:
        return None, "bench_stages failed (%s): per-stage columns skipped" % p.stderr.strip()[-200:]
    with open(out_json) as f:
        data = json.load(f)
    stages = {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        name = b["run_name"].split("/")[0].replace("BM_", "")
        per_unit = {k: v for k, v in b.items() if k.startswith("ns_per")}
        stages[name] = {"ms": b["real_time"] if b["time_unit"] == "ms" else None,
                        "time_unit": b["time_unit"], "real_time": b["real_time"],
                        "per_unit": per_unit}
    return stages, None


def fmt_time(seconds):
    return "%.3f s" % seconds if seconds < 10 else "%.2f s" % seconds


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", required=True, help="build directory (Release, VOREX_BENCH=ON)")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--results", default=os.path.join(benchlib.REPO, "bench", "RESULTS.md"))
    ap.add_argument("--cases", default="aloe-quarter,aloe-half,aloe-full,generated")
    args = ap.parse_args()

    started = time.perf_counter()
    build = os.path.abspath(args.build)
    tool = os.path.join(build, "vorex")
    evaluator = os.path.join(build, "eval", "vorex_eval")
    stages_exe = os.path.join(build, "bench", "bench_stages")
    workdir = os.path.join(build, "bench-work")
    os.makedirs(workdir, exist_ok=True)
    notes = []

    wanted = args.cases.split(",")
    cases = []
    aloe_sizes = [c.split("-", 1)[1] for c in wanted if c.startswith("aloe-")]
    if aloe_sizes and not os.path.isdir(benchlib.ALOE):
        note = "aloe pair not found at %s: aloe cases skipped" % benchlib.ALOE
        print(note)
        notes.append(note)
        aloe_sizes = []
    for size in aloe_sizes:
        print("preparing aloe at %s size ..." % size, flush=True)
        cases.append(benchlib.prepare_aloe(workdir, size))
    if "generated" in wanted:
        print("preparing the generated pair ...", flush=True)
        cases.append(benchlib.prepare_generated(workdir))

    tuned = benchlib.load_settings()
    rows = []
    for case in cases:
        settings = dict(DEFAULT_SETTINGS)
        source = "defaults of bench/bench.py"
        if case["name"] in tuned:
            settings.update(tuned[case["name"]]["settings"])
            source = "bench/settings.json (bench/tune.py)"
        pixels = case["width"] * case["height"]
        ndisp = case["max_d"] - case["min_d"] + 1
        print("%s: %d x %d, disparities %d..%d; %d runs each of the tool and the matcher"
              % (case["name"], case["width"], case["height"], case["min_d"], case["max_d"],
                 args.runs), flush=True)

        # Alternate the two so that a change in the machine's load hits both.
        import cv2
        cv2.setNumThreads(1)
        left = cv2.imread(os.path.join(case["dir"], "left.png"), cv2.IMREAD_COLOR)
        right = cv2.imread(os.path.join(case["dir"], "right.png"), cv2.IMREAD_COLOR)
        params = benchlib.sgbm_params(case["min_d"], case["max_d"], settings["sgbm_block"])
        tool_runs, sgbm_times, raw = [], [], None
        rundir = os.path.join(workdir, "run-" + case["name"])
        for i in range(args.runs):
            tool_runs.append(benchlib.run_tool(tool, case, settings, rundir, measure_memory=True))
            matcher = cv2.StereoSGBM_create(**params)
            t0 = time.perf_counter()
            raw = matcher.compute(left, right)
            sgbm_times.append(time.perf_counter() - t0)
            print("  run %d: tool %.3f s, matcher %.3f s" % (i + 1, tool_runs[-1]["time"],
                                                             sgbm_times[-1]), flush=True)
        valid = raw >= case["min_d"] * 16
        sgbm_pfm = os.path.join(workdir, "sgbm-%s.pfm" % case["name"])
        benchlib.write_pfm(sgbm_pfm, benchlib.fill_invalid_rows(raw.astype("float32") / 16.0,
                                                                valid))
        truth = os.path.join(case["dir"], "truth.pfm")
        tool_map = os.path.join(workdir, "vorex-%s.png" % case["name"])
        os.replace(tool_runs[-1]["map"], tool_map)
        tool_fig = benchlib.evaluate(evaluator, tool_map, truth, benchlib.tool_eval_args(case))
        sgbm_fig = benchlib.evaluate(evaluator, sgbm_pfm, truth)

        stages, stage_note = run_stages(stages_exe, case, workdir)
        if stage_note:
            print("  " + stage_note)
            if stage_note not in notes:
                notes.append(stage_note)
        tool_time = statistics.median(r["time"] for r in tool_runs)
        sgbm_time = statistics.median(sgbm_times)
        rss = statistics.median(r["rss"] for r in tool_runs)
        rows.append({"case": case, "settings": settings, "source": source, "pixels": pixels,
                     "ndisp": ndisp, "tool_time": tool_time,
                     "tool_times": [r["time"] for r in tool_runs], "rss": rss,
                     "bytes_per_pixel": rss / pixels, "sgbm_time": sgbm_time,
                     "sgbm_times": sgbm_times, "sgbm_invalid": float((~valid).mean()),
                     "ratio": tool_time / sgbm_time, "tool": tool_fig, "sgbm": sgbm_fig,
                     "stages": stages, "vertices": tool_runs[-1]["vertices"],
                     "longest_bucket": tool_runs[-1]["longest_bucket"]})
        r = rows[-1]
        print("  tool %s (%.0f B/pixel), bad-2.0 %.2f %% | matcher %s, bad-2.0 %.2f %% | "
              "time ratio %.2f" % (fmt_time(tool_time), r["bytes_per_pixel"],
                                   tool_fig["bad-2.0"], fmt_time(sgbm_time), sgbm_fig["bad-2.0"],
                                   r["ratio"]), flush=True)

    total = time.perf_counter() - started
    text = render(rows, notes, args.runs, total)
    with open(args.results, "w") as f:
        f.write(text)
    print()
    print(table_summary(rows))
    print("\nwrote %s (total %.0f s)" % (args.results, total))


def table_summary(rows):
    head = ("| case | size | disparities | tool time | matcher time | tool / matcher | "
            "tool B/pixel | tool bad-2.0 | matcher bad-2.0 | bounds ns/pixel/disparity |")
    lines = [head, "|" + "---|" * 10]
    for r in rows:
        c = r["case"]
        bounds = "n/a"
        if r["stages"] and "Bounds" in r["stages"]:
            v = r["stages"]["Bounds"]["per_unit"].get("ns_per_pixel_disparity")
            bounds = "%.2f" % v if v is not None else "n/a"
        lines.append("| %s | %d x %d | %d..%d (%d) | %s | %s | %.2f | %.0f | %.2f %% | %.2f %% | %s |"
                     % (c["name"], c["width"], c["height"], c["min_d"], c["max_d"], r["ndisp"],
                        fmt_time(r["tool_time"]), fmt_time(r["sgbm_time"]), r["ratio"],
                        r["bytes_per_pixel"], r["tool"]["bad-2.0"], r["sgbm"]["bad-2.0"], bounds))
    return "\n".join(lines)


def render(rows, notes, runs, total):
    out = []
    out.append("# Benchmark results\n")
    out.append("Written by `bash bench/run.sh` on %s UTC; the whole run took %.0f s.\n"
               % (datetime.datetime.utcnow().strftime("%Y-%m-%d %H:%M"), total))
    out.append("Machine: %s. The machine is shared with other work, so times carry noise; "
               "every time below is the median of %d runs, and the tool's and the matcher's "
               "runs alternate so that both see the same load.\n" % (machine_notes(), runs))
    for n in notes:
        out.append("Note: %s.\n" % n)
    out.append("## Time, memory and bad-2.0\n")
    out.append("Tool time: the whole run of `vorex` (process start, reading, all stages, "
               "writing the map and the diagnostic images), wall clock. Matcher time: "
               "one `compute()` call of OpenCV's StereoSGBM with one thread "
               "(`cv2.setNumThreads(1)`), images already in memory. Memory: the tool's "
               "peak resident set size (`/usr/bin/time -v`) over the pixel count.\n")
    out.append(table_summary(rows) + "\n")
    out.append("## Accuracy (vorex_eval, pixels with known truth)\n")
    out.append("| case | method | pixels | bad-0.5 | bad-1.0 | bad-2.0 | bad-4.0 | MAE | RMS |")
    out.append("|" + "---|" * 9)
    for r in rows:
        for label, f in (("vorex", r["tool"]), ("StereoSGBM", r["sgbm"])):
            out.append("| %s | %s | %d | %.2f | %.2f | %.2f | %.2f | %.3f | %.3f |"
                       % (r["case"]["name"], label, f["pixels"], f["bad-0.5"], f["bad-1.0"],
                          f["bad-2.0"], f["bad-4.0"], f["mae"], f["rms"]))
    out.append("")
    out.append("The matcher's invalid pixels (%s) were filled from the nearest valid pixel on "
               "their row (the smaller disparity on a tie) before scoring.\n"
               % ", ".join("%s %.1f %%" % (r["case"]["name"], 100 * r["sgbm_invalid"])
                           for r in rows))
    if any(r["stages"] for r in rows):
        out.append("## Stages (bench_stages, median of 5 repetitions)\n")
        out.append("bench_stages runs each stage of the library on the same pair and range with "
                   "its own fixed settings (see bench/bench_stages.cpp), not the settings "
                   "of the whole runs above; the figures show where time goes, per unit of work.\n")
        out.append("| case | stage | median time | per unit |")
        out.append("|---|---|---|---|")
        for r in rows:
            for name, s in (r["stages"] or {}).items():
                unit = ", ".join("%s %.2f" % (k, v) for k, v in s["per_unit"].items())
                out.append("| %s | %s | %.3f %s | %s |" % (r["case"]["name"], name,
                                                            s["real_time"], s["time_unit"], unit))
        out.append("")
    out.append("## Settings\n")
    out.append("| case | min_d1..max_d1 | sample_rate_spatial | sample_rate_range | radius | lambda "
               "| max_iterations | hash_table_size | epsilon | vertices | longest bucket | from |")
    out.append("|" + "---|" * 12)
    for r in rows:
        s, c = r["settings"], r["case"]
        out.append("| %s | %d..%d | %d | %d | %d | %s | %d | %d | %d | %s | %s | %s |"
                   % (c["name"], c["min_d"], c["max_d"], s["sample_rate_spatial"],
                      s["sample_rate_range"], s["radius"], s["lambda"], s["max_iterations"],
                      s["hash_table_size"], s["epsilon"], r["vertices"], r["longest_bucket"],
                      r["source"]))
    out.append("")
    out.append("StereoSGBM: blockSize b as below, P1 = 8*3*b*b, P2 = 32*3*b*b, uniquenessRatio 10, "
               "speckleWindowSize 100, speckleRange 2, minDisparity = min_d1, numDisparities = "
               "the range rounded up to a multiple of 16, other parameters at their defaults.\n")
    out.append("| case | blockSize | numDisparities |")
    out.append("|---|---|---|")
    for r in rows:
        p = benchlib.sgbm_params(r["case"]["min_d"], r["case"]["max_d"], r["settings"]["sgbm_block"])
        out.append("| %s | %d | %d |" % (r["case"]["name"], p["blockSize"], p["numDisparities"]))
    out.append("")
    out.append("## Cases\n")
    out.append("- aloe-quarter, aloe-half: the aloe pair (Middlebury stereo datasets, Scharstein and "
               "Pal, 2007) cropped to 1280 x 1108 and reduced by area averaging; the truth is "
               "the mean of each 2 x 2 or 4 x 4 block whose pixels are all known, divided by "
               "the factor (a block with an unknown pixel is unknown). aloe-full: the pair "
               "as given (1282 x 1110), truth at scale 1. Ranges: the truth's known range "
               "with a margin of 2, 3 and 4 disparities.")
    out.append("- generated: 1152 x 864, a textured background at disparity 10 and three "
               "fronto-parallel shapes at 25, 40 and 58, noise of sigma 2 on both images; "
               "occluded pixels and pixels that leave the frame are unknown "
               "(bench/benchlib.py, prepare_generated).\n")
    out.append("## Raw times (s)\n")
    for r in rows:
        out.append("- %s: tool %s; matcher %s" % (
            r["case"]["name"], " ".join("%.3f" % t for t in r["tool_times"]),
            " ".join("%.3f" % t for t in r["sgbm_times"])))
    out.append("")
    return "\n".join(out)


if __name__ == "__main__":
    main()
