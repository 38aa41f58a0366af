"""One pair: read, computed and written, its summary row returned."""

import io
import os
import threading
import time

import numpy as np

import vorex
from vorex import _vorex, report

from .shown import shown
from .summary import row_of


# Each thread's Matcher, kept from pair to pair: a worker's pairs after the
# first take no fresh memory for the computation unless they are larger.
_kept = threading.local()


def _matcher(threads):
    """This thread's Matcher for a count of threads, made anew when the
    count changes; each pair's settings share its memory (with_settings)."""
    if getattr(_kept, "threads", None) != threads:
        _kept.matcher = None   # its memory goes before the next is made
        _kept.matcher = vorex.Matcher(threads=threads)
        _kept.threads = threads
    return _kept.matcher


def run_pair(task, may_write=None):
    """Reads, computes and writes one pair; returns its summary row. Never
    raises: a failure is the row's error. The pair is computed with
    task.threads threads (None: the machine's cores) by the calling thread's
    Matcher, kept for its next pairs. `may_write`, when given, is asked
    once the map is computed whether its files may still be written (a Dask
    worker asks its batch, which may have been stopped meanwhile); when it
    says no, nothing is written and the pair is not run."""
    row = row_of(task, "failed", task.error)
    if task.error:
        return row
    start = time.perf_counter()
    try:
        left = vorex.read_image(task.left_path)
        right = vorex.read_image(task.right_path)
        settings = task.settings
        if task.camera is not None:
            # Checked for the pair before any work, as the tool checks it: a
            # camera that cannot serve would fail the pair after its map.
            camera = vorex.Camera(**task.camera).for_pair(left.shape[1], left.shape[0])
            given = camera.range()
            if given is not None and "min_d" not in settings and "max_d" not in settings:
                settings = dict(settings, min_d=given[0], max_d=given[1])
        if task.kind == "png16" and "min_d" not in settings and "max_d" not in settings:
            settings = dict(settings, **_sixteen_bit_range(task, left, right))
        threads = 0 if task.threads is None else task.threads
        matcher = _matcher(threads).with_settings(
            settings.get("min_d"), settings.get("max_d"),
            **{k: v for k, v in settings.items() if k not in ("min_d", "max_d")})
        result = matcher.compute(left, right)
        if may_write is not None and not may_write():
            return row_of(task, "not run", "the batch was stopped before the map was written")
        _write_files(task, result, left)
    except Exception as e:  # every failure belongs in the summary
        row["error"] = shown(str(e) or type(e).__name__)
        return row
    row.update(status="ok", seconds=f"{time.perf_counter() - start:.3f}",
               nbr_verts=result.nbr_verts, lbfgs_status=result.lbfgs_status,
               min_d=result.min_d, max_d=result.max_d, warnings="; ".join(result.warnings))
    return row


def _sixteen_bit_range(task, left, right):
    """The suggested range, found before the computation so that a range a
    16-bit map cannot hold fails the pair at once."""
    min_d, max_d = vorex.suggest_range(left, right)
    problem = vorex.sixteen_bit_problem(min_d, max_d, "the suggested range")
    if problem:
        raise ValueError(f"{shown(task.output)}: {problem}")
    return {"min_d": min_d, "max_d": max_d}


def _write_files(task, result, left):
    """The map, its picture, depth and points, through the library's writers,
    which write every output of the tool: a file appears whole or not at all,
    a symbolic link is written through to the file it leads to, and a file
    replaced keeps its permissions. The map as vorex.write_map writes it, its
    description included; .npy as numpy.save writes it."""
    os.makedirs(os.path.dirname(task.output_path), exist_ok=True)
    if task.kind == "npy":
        array = io.BytesIO()
        np.save(array, result.disparity)
        _vorex.write_file(task.output_path, array.getbuffer())
    else:
        vorex.write_map(task.output_path, result, sixteen_bit=task.kind == "png16")
    if task.colour:
        os.makedirs(os.path.dirname(task.colour_path), exist_ok=True)
        vorex.write_colour(task.colour_path, result)
    if task.depth:
        os.makedirs(os.path.dirname(task.depth_path), exist_ok=True)
        vorex.write_depth(task.depth_path, result, task.camera)
    if task.cloud:
        os.makedirs(os.path.dirname(task.cloud_path), exist_ok=True)
        vorex.write_cloud(task.cloud_path, result, left, task.camera, task.min_confidence)
    if task.report_folder:
        report.make_pictures(task, left, result)
