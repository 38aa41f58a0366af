"""A batch from its manifest to its summary."""

import os
import time

from vorex import MAX_THREADS, report

from .cluster import DEFAULT_WAIT, run_dask
from .display import Tally
from .errors import BatchError, ManifestError
from .local import run_local
from .manifest import default_summary, read_manifest
from .pair import run_pair
from .refusals import refusals, report_refusals
from .shown import shown
from .signals import Signals, Stopped
from .summary import MEASURED_COLUMNS, earlier_measures, row_of, write_report, write_summary
from .task import WRITTEN


def default_threads(workers):
    """Each of `workers` pairs at once takes its share of the machine's
    cores, at least one."""
    return max(1, (os.cpu_count() or 1) // max(1, workers))


def run(manifest, workers=None, scheduler=None, summary=None, force=False, progress=print,
        wait=DEFAULT_WAIT, tally=None, report_page=None, threads=None):
    """Runs a manifest's pairs; writes the outputs and the summary CSV and
    returns the summary's rows in pair order. Each pair's cost term takes the
    threads its row gives, else `threads` (0: the machine's cores), else a
    share of the cores: on this machine the cores divided by the workers,
    on a cluster those of the worker's machine divided by its threads.
    `progress` receives one line per finished pair (None: silent); `tally`,
    when given, a Tally after each finished pair and as the workers begin.
    ManifestError or BatchError when the batch is refused (nothing is written,
    a count of threads beyond 0..MAX_THREADS among them) or cannot go on; Stopped after
    SIGINT or SIGTERM. Both carry the summary's rows in `rows` when the
    summary was written."""
    if threads is not None and (isinstance(threads, bool) or not isinstance(threads, int) or
                                not 0 <= threads <= MAX_THREADS):
        raise BatchError(f"threads: {threads!r} is not a count within 0..{MAX_THREADS} (0: the "
                         "machine's cores)")
    tasks = read_manifest(manifest)
    if summary is None:
        summary = default_summary(manifest)
    problems = refusals(manifest, tasks, summary)
    if report_page is not None:
        problems += report_refusals(report_page, manifest, tasks, summary)
    if problems:
        raise ManifestError("\n".join(problems))
    if threads is not None:
        for task in tasks:
            if task.threads is None:
                task.threads = threads
    earlier = earlier_measures(summary)
    if report_page is not None:
        os.makedirs(report.folder_of(report_page), exist_ok=True)
        for task in tasks:
            task.report_folder = os.path.abspath(report.folder_of(report_page))
    rows = {}
    state = Tally(len(tasks))
    line_of = {task.pair: task.line for task in tasks}

    def finished(row):
        rows[row["pair"]] = row
        state.done = len(rows)
        state.failed += row["status"] == "failed"
        state.computed += state.since is not None
        if tally is not None:
            tally(state)
        if progress is not None:
            if row["status"] == "ok":
                what = f"{row['seconds']} s, {row['nbr_verts']} vertices"
            else:
                what = row["error"]
            # a row without an output (a line of one cell) is named by its place
            named = (shown(row["output"]) if row["output"]
                     else f"pair {row['pair']} (line {line_of[row['pair']]})")
            progress(f"[{len(rows)}/{len(tasks)}] {row['status']:7} {named}: {shown(what)}")

    failure = None
    try:
        with Signals() as signals:
            runnable = []
            for task in tasks:
                if task.error:
                    finished(run_pair(task))
                elif not force and _written(task):
                    what = "output and picture exist" if task.colour else "output exists"
                    row = row_of(task, "skipped", f"{what} (--force computes it again)")
                    measured = earlier.get(task.output, {})
                    row.update({c: measured.get(c) or "" for c in MEASURED_COLUMNS})
                    finished(row)
                else:
                    runnable.append(task)
            state.since = time.monotonic()
            if tally is not None:
                tally(state)
            if runnable and scheduler is not None:
                run_dask(runnable, scheduler, wait, finished, signals)
            elif runnable:
                workers = workers or os.cpu_count() or 1
                for task in runnable:
                    if task.threads is None:
                        task.threads = default_threads(workers)
                run_local(runnable, workers, finished, signals)
    except (BatchError, Stopped) as e:
        failure = e
        raise
    finally:
        ordered = [rows.get(task.pair) or
                   row_of(task, "not run", str(failure) if failure else "interrupted")
                   for task in tasks]
        write_summary(summary, ordered)
        if report_page is not None:
            write_report(report_page, manifest, ordered)
        if failure is not None:
            failure.rows = ordered
    return ordered


def _written(task):
    """Whether the pair's files are all there, so that a rerun may skip it."""
    return all(os.path.exists(task.path(column)) for column in WRITTEN if getattr(task, column))
