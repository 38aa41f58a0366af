"""A batch of generated pairs on local workers against the same pairs run one
after another as the tool's classic runs (a parameter file and a process per
pair), and two pairs in two threads against one after the other.

    PYTHONPATH=build/python /usr/bin/python3 bench/bench_batch.py [--build build]
        [--pairs 20] [--size 320x240] [--workers 2] [--runs 3]

The variants alternate within each run; the medians and their ratios are
printed. The machine is shared: compare ratios from one run, not times from
different runs.
"""

import argparse
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "python"))  # the generated pairs of the tests

import vorex
from pairs import make_pair

SETTINGS = dict(min_d=0, max_d=24, spatial=8, range_rate=16, radius=4, lam=0.3, iterations=300,
                hash_size=19997, epsilon=0)
FIELDS = ["min_d", "max_d", "spatial", "range_rate", "radius", "lam", "iterations", "hash_size",
          "epsilon"]


def prepare(folder, count, width, height):
    """Each pair in its own folder with the classic run's parameter file, and
    a manifest of them all writing into batch/."""
    lines = [",".join(["left", "right", "output"] + FIELDS)]
    for i in range(count):
        pair = folder / f"pair{i:02d}"
        pair.mkdir()
        left, right = make_pair(width, height, d_back=4 + i % 5, d_front=14 + i % 7, seed=i)
        vorex.write_image(pair / "left.png", left)
        vorex.write_image(pair / "right.png", right)
        values = [str(SETTINGS[f]) for f in FIELDS]
        (pair / "vorex_input.txt").write_text(
            "\n".join(["left.png", "right.png"] + values + ["map.png"]) + "\n")
        lines.append(",".join([f"{pair.name}/left.png", f"{pair.name}/right.png",
                               f"batch/{pair.name}.png"] + values))
    manifest = folder / "pairs.csv"
    manifest.write_text("\n".join(lines) + "\n")
    return manifest


def timed(run):
    start = time.perf_counter()
    run()
    return time.perf_counter() - start


def tool_runs(tool, folder, count):
    for i in range(count):
        subprocess.run([str(tool)], cwd=folder / f"pair{i:02d}", check=True,
                       stdout=subprocess.DEVNULL)


def batch(manifest, workers):
    subprocess.run([sys.executable, "-m", "vorex.batch", str(manifest), "--workers",
                    str(workers), "--force"], check=True, stdout=subprocess.DEVNULL)


def two_threads(pairs):
    threads = [threading.Thread(target=vorex.disparity, args=p, kwargs=THREAD_SETTINGS)
               for p in pairs]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


THREAD_SETTINGS = {k: v for k, v in SETTINGS.items() if k not in ("min_d", "max_d")}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=str(ROOT / "build"))
    parser.add_argument("--pairs", type=int, default=20)
    parser.add_argument("--size", default="320x240")
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    width, height = (int(v) for v in args.size.split("x"))
    tool = Path(args.build).resolve() / "vorex"

    with tempfile.TemporaryDirectory() as tmp:
        folder = Path(tmp)
        manifest = prepare(folder, args.pairs, width, height)
        pairs = [(vorex.read_image(folder / f"pair{i:02d}" / "left.png"),
                  vorex.read_image(folder / f"pair{i:02d}" / "right.png"),
                  SETTINGS["min_d"], SETTINGS["max_d"]) for i in range(2)]
        variants = {
            f"{args.pairs} tool runs, one after another": lambda: tool_runs(tool, folder,
                                                                          args.pairs),
            f"batch, {args.workers} workers": lambda: batch(manifest, args.workers),
            "batch, 1 worker": lambda: batch(manifest, 1),
            "2 pairs in-process, one after the other": lambda: [vorex.disparity(
                *p, **THREAD_SETTINGS) for p in pairs],
            "2 pairs in-process, two threads": lambda: two_threads(pairs),
        }
        times = {name: [] for name in variants}
        for _ in range(args.runs):
            for name, run in variants.items():
                times[name].append(timed(run))

        # The batch must have written the tool's maps.
        for i in range(args.pairs):
            tool_map = vorex.read_image(folder / f"pair{i:02d}" / "map.png")
            batch_map = vorex.read_image(folder / "batch" / f"pair{i:02d}.png")
            assert np.array_equal(tool_map, batch_map), f"pair {i}: the maps differ"

    medians = {name: statistics.median(t) for name, t in times.items()}
    names = list(medians)
    print(f"{args.pairs} generated pairs of {width} x {height}, disparities "
          f"{SETTINGS['min_d']}..{SETTINGS['max_d']}; medians of {args.runs} runs")
    for name in names:
        print(f"  {name:45} {medians[name]:7.2f} s")
    print(f"ratio batch ({args.workers} workers) / tool runs: "
          f"{medians[names[1]] / medians[names[0]]:.2f}")
    print(f"ratio batch (1 worker) / tool runs: {medians[names[2]] / medians[names[0]]:.2f}")
    print(f"ratio two threads / one after the other: {medians[names[4]] / medians[names[3]]:.2f}")


if __name__ == "__main__":
    main()
