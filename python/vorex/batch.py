"""Disparity maps of many pairs, in parallel, on one machine or a Dask cluster.

    python3 -m vorex.batch MANIFEST [--workers N | --scheduler ADDRESS]
                           [--summary FILE] [--force]

MANIFEST is a CSV file whose header names its columns: left, right and output
(required), and any of min_d, max_d, spatial, range_rate, radius, lam,
iterations, epsilon, hash_size, data_term (the keywords of vorex.disparity; an empty
cell takes the default, and min_d and max_d go together). Relative paths are
taken from the manifest's folder. An output ending in .npy receives the
float32 disparity map; any other (.png, .tif, .tiff, .jpg, .jpeg) the 8-bit
map the tool writes.

Pairs whose output exists are skipped unless --force is given, so a rerun
finishes an interrupted batch or retries the pairs that failed. A pair that
fails is recorded with its message and the others go on. One line per
finished pair shows the progress; the summary CSV (default: beside the
manifest, <name>_summary.csv) has one row per pair: pair, left, right,
output, status (ok, failed, skipped), seconds, nbr_verts, lbfgs_status,
min_d, max_d (the range used: the 8-bit map's 0 and 255), error, warnings
(an unsupported radius).

Without --scheduler the pairs run in a pool of worker processes on this
machine (--workers, default: one per core). With --scheduler the same work
goes to a running Dask distributed scheduler; every worker must be able to
import vorex and to open the manifest's paths (a shared file system, or the
same files at the same paths).

Exit status: 0 when no pair failed, 1 when some did, 2 when the manifest
cannot be used.
"""

import argparse
import csv
import os
import sys
import time
import uuid

import numpy as np

import vorex
from vorex import _vorex

REQUIRED_COLUMNS = ("left", "right", "output")
INT_COLUMNS = ("min_d", "max_d", "spatial", "range_rate", "radius", "iterations", "epsilon",
               "hash_size")
FLOAT_COLUMNS = ("lam",)
TEXT_COLUMNS = ("data_term",)
SUMMARY_COLUMNS = ("pair", "left", "right", "output", "status", "seconds", "nbr_verts",
                   "lbfgs_status", "min_d", "max_d", "error", "warnings")


class ManifestError(Exception):
    """A manifest that cannot be used at all."""


def read_manifest(path):
    """The manifest's pairs as tasks, one per data row, in order. A row whose
    values cannot be used becomes a task with an 'error' already set."""
    base = os.path.dirname(os.path.abspath(path))
    try:
        with open(path, newline="", encoding="utf-8-sig") as f:  # -sig: spreadsheets' BOM
            reader = csv.DictReader(f, skipinitialspace=True)
            columns = [c.strip() for c in reader.fieldnames or []]
            rows = list(reader)
    except OSError as e:
        raise ManifestError(f"{path}: {e.strerror}") from None
    except (csv.Error, UnicodeDecodeError) as e:
        raise ManifestError(f"{path}: not a CSV file: {e}") from None
    known = REQUIRED_COLUMNS + INT_COLUMNS + FLOAT_COLUMNS + TEXT_COLUMNS
    missing = [c for c in REQUIRED_COLUMNS if c not in columns]
    unknown = [c for c in columns if c not in known]
    if missing or unknown:
        problems = ([f"missing column {', '.join(missing)}"] if missing else []) + \
                   ([f"unknown column {', '.join(unknown)}"] if unknown else [])
        raise ManifestError(f"{path}: {'; '.join(problems)} (columns: {', '.join(known)})")

    tasks = []
    first_with_output = {}
    for n, raw in enumerate(rows, start=1):
        row = {k.strip(): (v or "").strip() for k, v in raw.items() if k is not None}
        task = {"pair": n, "left": row["left"], "right": row["right"], "output": row["output"],
                "settings": {}, "error": ""}
        if None in raw:
            task["error"] = f"the line has more cells than the header ({len(columns)})"
        else:
            task["error"] = _check_row(row, base, task, first_with_output)
        tasks.append(task)
    return tasks


def _check_row(row, base, task, first_with_output):
    """Fills the task's absolute paths and settings; returns what is wrong, or ''."""
    for column in REQUIRED_COLUMNS:
        if not row[column]:
            return f"{column}: empty"
    for column in REQUIRED_COLUMNS:
        task[column + "_path"] = os.path.normpath(os.path.join(base, row[column]))
    for column in INT_COLUMNS + FLOAT_COLUMNS:
        text = row.get(column, "")
        if not text:
            continue
        try:
            task["settings"][column] = float(text) if column in FLOAT_COLUMNS else int(text)
        except ValueError:
            kind = "a number" if column in FLOAT_COLUMNS else "an integer"
            return f"{column}: {text!r} is not {kind}"
    term = row.get("data_term", "")
    if term:
        if term not in ("cost", "bounds"):
            return f"data_term: {term!r} is neither 'cost' nor 'bounds'"
        task["settings"]["data_term"] = term

    output = task["output_path"]
    if not output.endswith(".npy") and _vorex.image_format(output) is None:
        return (f"output: {row['output']}: the extension must be npy, or tiff, tif, png, jpeg "
                "or jpg (or in capitals)")
    real = os.path.realpath(output)
    for column in ("left", "right"):
        if real == os.path.realpath(task[column + "_path"]):
            return f"output: {row['output']} would replace the {column} image"
    if real in first_with_output:
        return f"output: {row['output']} is also the output of pair {first_with_output[real]}"
    first_with_output[real] = task["pair"]
    return ""


def _row(task, status, error):
    """A summary row with nothing measured."""
    return {"pair": task["pair"], "left": task["left"], "right": task["right"],
            "output": task["output"], "status": status, "seconds": "", "nbr_verts": "",
            "lbfgs_status": "", "min_d": "", "max_d": "", "error": error, "warnings": ""}


def run_pair(task):
    """Reads, computes and writes one pair; returns its summary row. Never
    raises: a failure is the row's error."""
    row = _row(task, "failed", task["error"])
    if task["error"]:
        return row
    start = time.perf_counter()
    try:
        left = vorex.read_image(task["left_path"])
        right = vorex.read_image(task["right_path"])
        settings = task["settings"]
        result = vorex.disparity(left, right, settings.get("min_d"), settings.get("max_d"),
                                 **{k: v for k, v in settings.items()
                                    if k not in ("min_d", "max_d")})
        _write_atomically(task["output_path"], result)
    except Exception as e:  # every failure belongs in the summary
        row["error"] = str(e) or type(e).__name__
        return row
    row.update(status="ok", seconds=f"{time.perf_counter() - start:.3f}",
               nbr_verts=result.nbr_verts, lbfgs_status=result.lbfgs_status,
               min_d=result.min_d, max_d=result.max_d, warnings="; ".join(result.warnings))
    return row


def _write_atomically(output, result):
    """Writes under a temporary name, then renames: an interrupted batch never
    leaves a partial output that a rerun would skip."""
    folder, name = os.path.split(output)
    os.makedirs(folder or ".", exist_ok=True)
    extension = os.path.splitext(name)[1]
    temporary = os.path.join(folder, f".{name}.{uuid.uuid4().hex}{extension}")
    try:
        if extension == ".npy":
            np.save(temporary, result.disparity)
        else:
            vorex.write_image(temporary, result.map8)
        os.replace(temporary, output)
    finally:
        if os.path.exists(temporary):
            os.remove(temporary)


def _run_local(tasks, workers, finished):
    from concurrent.futures import ProcessPoolExecutor, as_completed

    with ProcessPoolExecutor(max_workers=workers, initializer=_vorex.keep_freed_memory) as pool:
        futures = {pool.submit(run_pair, task): task for task in tasks}
        for future in as_completed(futures):
            try:
                row = future.result()
            except Exception as e:  # the worker process died
                row = _row(futures[future], "failed", f"the worker process ended: {e}")
            finished(row)


def _run_dask(tasks, scheduler, finished):
    from distributed import Client, as_completed

    with Client(scheduler) as client:
        futures = client.map(run_pair, tasks, pure=False)
        task_of = {future.key: task for future, task in zip(futures, tasks)}
        for future in as_completed(futures):
            try:
                row = future.result()
            except Exception as e:  # a worker died, or cannot import vorex
                hint = (" (start the workers with PYTHONPATH=<repository>/build/python)"
                        if isinstance(e, ImportError) else "")
                row = _row(task_of[future.key], "failed",
                           f"on the cluster: {type(e).__name__}: {e}{hint}")
            finished(row)


def run(manifest, workers=None, scheduler=None, summary=None, force=False, progress=print):
    """Runs a manifest's pairs; writes the outputs and the summary CSV and
    returns the summary's rows in pair order. `progress` receives one line
    per finished pair (None: silent). ManifestError when the manifest
    cannot be used."""
    tasks = read_manifest(manifest)
    if summary is None:
        summary = os.path.splitext(manifest)[0] + "_summary.csv"
    rows = {}

    def finished(row):
        rows[row["pair"]] = row
        if progress is not None:
            if row["status"] == "ok":
                what = f"{row['seconds']} s, {row['nbr_verts']} vertices"
            else:
                what = row["error"]
            progress(f"[{len(rows)}/{len(tasks)}] {row['status']:7} {row['output']}: {what}")

    runnable = []
    try:
        for task in tasks:
            if task["error"]:
                finished(run_pair(task))
            elif not force and os.path.exists(task["output_path"]):
                finished(_row(task, "skipped", "output exists (--force computes it again)"))
            else:
                runnable.append(task)
        if runnable and scheduler:
            _run_dask(runnable, scheduler, finished)
        elif runnable:
            _run_local(runnable, workers or os.cpu_count() or 1, finished)
    finally:
        _write_summary(summary, tasks, rows)
    return [rows[task["pair"]] for task in tasks]


def _write_summary(path, tasks, rows):
    """Every pair in order; pairs an interrupted batch never finished are
    'not run'."""
    with open(path, "w", newline="") as f:
        writer = csv.DictWriter(f, fieldnames=SUMMARY_COLUMNS)
        writer.writeheader()
        for task in tasks:
            writer.writerow(rows.get(task["pair"]) or _row(task, "not run", "interrupted"))


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="python3 -m vorex.batch",
        description="Disparity maps of the pairs of a CSV manifest, in parallel.",
        epilog="Manifest columns: left, right, output (required); min_d, max_d, spatial, "
               "range_rate, radius, lam, iterations, epsilon, hash_size (optional, the keywords "
               "of vorex.disparity). See help(vorex.batch).")
    parser.add_argument("manifest", help="CSV file with a header line and one line per pair")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--workers", type=int, metavar="N",
                       help="worker processes on this machine (default: one per core)")
    where.add_argument("--scheduler", metavar="ADDRESS",
                       help="a running Dask scheduler, e.g. tcp://HOST:8786")
    parser.add_argument("--summary", metavar="FILE",
                        help="summary CSV (default: MANIFEST without .csv + _summary.csv)")
    parser.add_argument("--force", action="store_true",
                        help="compute pairs whose output exists too")
    args = parser.parse_args(argv)
    if args.workers is not None and args.workers < 1:
        parser.error("--workers must be at least 1")

    def say(line):
        print(line, flush=True)

    try:
        rows = run(args.manifest, workers=args.workers, scheduler=args.scheduler,
                   summary=args.summary, force=args.force, progress=say)
    except ManifestError as e:
        print(f"error: {e}", file=sys.stderr)
        return 2
    counts = {status: sum(r["status"] == status for r in rows)
              for status in ("ok", "skipped", "failed")}
    summary = args.summary or os.path.splitext(args.manifest)[0] + "_summary.csv"
    say(f"{len(rows)} pairs: {counts['ok']} ok, {counts['skipped']} skipped, "
        f"{counts['failed']} failed; summary in {summary}")
    return 1 if counts["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
