#!/usr/bin/env python3
"""How soon a computation stops once asked: Ctrl-C (SIGINT) sent to this
process at several moments of a kept matcher's call, and the time until
KeyboardInterrupt reaches Python.

Usage: VOREX_BUILD=build-bench /usr/bin/python3 bench/bench_cancel.py [--threads N]

On aloe at full size and doubled (cubic, 2564 x 2220, disparities 0..415),
from ../shared/data/aloe; each moment once. Prints a table and writes
bench/CANCEL.md. The grid of a large pair, the longest stage without a
break before, is among the moments the signal lands in.
"""
import argparse
import datetime
import os
import signal
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import benchlib  # noqa: E402

BUILD = os.path.abspath(os.environ.get("VOREX_BUILD", os.path.join(ROOT, "build-bench")))
sys.path.insert(0, os.path.join(BUILD, "python"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--threads", type=int, default=1)
    args = parser.parse_args()
    if not os.path.isdir(benchlib.ALOE):
        print("bench_cancel: ../shared/data/aloe is absent: nothing to measure", file=sys.stderr)
        return 2
    import cv2
    import vorex

    left = cv2.imread(os.path.join(benchlib.ALOE, "aloeL.jpg"), cv2.IMREAD_COLOR)
    right = cv2.imread(os.path.join(benchlib.ALOE, "aloeR.jpg"), cv2.IMREAD_COLOR)
    pairs = [("aloe full", left, right, 43, 211)]
    double = [cv2.resize(i, (2 * i.shape[1], 2 * i.shape[0]), interpolation=cv2.INTER_CUBIC)
              for i in (left, right)]
    pairs.append(("aloe doubled", double[0], double[1], 0, 415))
    rows = []
    for name, a, b, lo, hi in pairs:
        matcher = vorex.Matcher(min_d=lo, max_d=hi, threads=args.threads)
        matcher.compute(a, b, bgr=True)  # the arrays made
        start = time.perf_counter()
        matcher.compute(a, b, bgr=True)  # a whole call's length, as the calls below run
        whole = time.perf_counter() - start
        for share in (0.05, 0.15, 0.3, 0.5, 0.7, 0.85):
            delay = share * whole
            sent = []
            timer = threading.Timer(delay, lambda: (sent.append(time.perf_counter()),
                                                    os.kill(os.getpid(), signal.SIGINT)))
            timer.start()
            heard = None  # the call finished before the signal
            try:
                try:
                    matcher.compute(a, b, bgr=True)
                except KeyboardInterrupt:
                    heard = time.perf_counter() - sent[0]
                timer.join()
            except KeyboardInterrupt:
                timer.join()  # the signal came once the call had ended
            rows.append((name, whole, delay, heard))
            print("%s: call %.2f s, signal at %.2f s, stopped %s" % (
                name, whole, delay, "%.3f s later" % heard if heard is not None else "(finished)"),
                flush=True)
    lines = ["# Stopping a call", "",
             "Written by `bench/bench_cancel.py` on %s UTC; %d thread(s). SIGINT at a share of a "
             "whole call's time, and the time until KeyboardInterrupt." % (
                 datetime.datetime.utcnow().strftime("%Y-%m-%d %H:%M"), args.threads), "",
             "| pair | whole call s | signal at s | stopped after s |", "|---|---|---|---|"]
    for name, whole, delay, heard in rows:
        lines.append("| %s | %.2f | %.2f | %s |" % (name, whole, delay,
                                                   "%.3f" % heard if heard is not None else "finished"))
    with open(os.path.join(HERE, "CANCEL.md"), "w") as f:
        f.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
