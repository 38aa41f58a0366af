"""Disparity maps of many pairs, in parallel, on one machine or a Dask cluster.

    python3 -m vorex.batch MANIFEST [--workers N | --scheduler ADDRESS [--wait SECONDS]]
                           [--summary FILE] [--force] [--report FILE.html]

MANIFEST is a CSV file whose header names its columns: left, right and output
(required), and any of min_d, max_d, spatial, range_rate, radius, lam,
iterations, epsilon, hash_size, data_term, preset (the keywords of vorex.disparity;
an empty cell takes the default, and min_d and max_d go together). A line whose first
cell starts with # is a comment; a quote that is never closed, or text after a
closing quote, refuses the manifest, naming the line. Relative paths are taken
from the manifest's folder. The output's name chooses what is written, as for
the tool: .pfm the float disparities, .png, .tif, .tiff, .jpg, .jpeg the 8-bit
map, both as vorex.write_map writes them (the 8-bit map carries its range
and settings, so vorex_eval scores it alone), and .npy the float32 map as
numpy.save writes it; each extension in small letters or in capitals (.NPY,
.PFM, .PNG), as the library takes them. Two optional columns: bits, 16 for a
.png output as 16-bit disparity x 256 (8 or empty: the 8-bit map; a range
outside 0..255 fails the pair before it is computed), and colour, a .png file
that receives the map's colour-mapped picture over its range
(vorex.write_colour).
The pair's camera: calib (a calibration file; its ndisp gives the range when
min_d and max_d are empty), or focal and baseline with doffs, cx and cy; with
it, depth (.pfm or .npy) and cloud (.ply) write the depth map and the points
(vorex.write_depth, vorex.write_cloud), min_confidence the cloud's. truth: the
pair's true disparities (PFM or .npy, infinity or NaN unknown; an 8-bit grey
image, 0 unknown), scored on the batch's page.

--report FILE.html also writes a page of the batch, its pictures in
FILE_files/ beside it (see vorex.report).

Before any work the batch is refused when it would write over one of its own
files: an output or a picture that is an input of any pair (the files are
compared, so a ./ spelling, a symbolic or a hard link counts), two files
written under one name, an output or a picture that is a folder, or a
summary that is the manifest, an input or a written file, or cannot be
written.

Every file is written as the tool writes its outputs, through the library's
writer: whole or not at all, through a symbolic link into the file it leads
to, keeping the permissions of a file it replaces.

Pairs whose output (and picture) exist are skipped unless --force is given,
so a rerun finishes an interrupted batch or retries the pairs that failed. A
pair that fails is recorded with its message and the others go on. One line
per finished pair on standard output shows the progress, written as the
pair ends; on a terminal one more line on standard error, redrawn in place,
says how many pairs are done and failed, the time so far and about how long
the rest will take. The summary CSV (default: beside the
manifest, <name>_summary.csv) has one row per pair: pair, left, right,
output, status (ok, failed, skipped, not run), seconds, nbr_verts,
lbfgs_status, min_d, max_d (the range used: the 8-bit map's 0 and 255),
error, warnings (an unsupported radius). A skipped pair keeps what the
previous summary recorded of its output.

Without --scheduler the pairs run in a pool of worker processes on this
machine (--workers, default: one per core). With --scheduler the same work
goes to a running Dask distributed scheduler; every worker must be able to
import vorex and to open the manifest's paths (a shared file system, or the
same files at the same paths). The batch waits --wait seconds (default 60)
for the scheduler to answer and for a worker to be there, and says so once
it has waited SCHEDULER_PATIENCE seconds for the scheduler.

Ctrl-C or SIGTERM stops the batch within a second: the worker processes are
ended, the pairs they were computing leave no file, and the summary says
which pairs are done. Worker processes also end when the batch is killed.
On a cluster the pairs not started are cancelled; those computing go on but
write nothing, and those writing their map are waited for (up to --wait
seconds, or until Ctrl-C again) and recorded as done, with their range.

Exit status: 0 when no pair failed, 1 when some did, 2 when the batch is
refused or cannot go on, 130 after Ctrl-C and 143 after SIGTERM.
"""

import argparse
import asyncio
import contextlib
import csv
import ctypes
import dataclasses
import io
import logging
import os
import signal
import sys
import threading
import time
import uuid

import numpy as np

import vorex
from vorex import _vorex, report

REQUIRED_COLUMNS = ("left", "right", "output")
# The settings' columns: vorex.disparity's keywords, as the library's table lists them.
_SETTINGS = _vorex.settings_table()
NUMBER_COLUMNS = tuple(row["keyword"] for row in _SETTINGS if row["kind"] in ("int", "float"))
INT_COLUMNS = tuple(row["keyword"] for row in _SETTINGS if row["kind"] == "int")
FLOAT_COLUMNS = tuple(row["keyword"] for row in _SETTINGS if row["kind"] == "float")
TEXT_COLUMNS = tuple(row["keyword"] for row in _SETTINGS if row["kind"] == "term") + ("preset",)
OUTPUT_COLUMNS = ("bits", "colour")  # how the map is written, and a picture beside it
# The pair's camera (a calibration file, or numbers), what it writes, and a
# truth the report scores the map against.
CAMERA_COLUMNS = ("calib", "focal", "baseline", "doffs", "cx", "cy", "depth", "cloud",
                  "min_confidence")
TRUTH_COLUMNS = ("truth",)
SUMMARY_COLUMNS = ("pair", "left", "right", "output", "status", "seconds", "nbr_verts",
                   "lbfgs_status", "min_d", "max_d", "error", "warnings")
MEASURED_COLUMNS = ("seconds", "nbr_verts", "lbfgs_status", "min_d", "max_d", "warnings")
DEFAULT_WAIT = 60.0  # seconds for a Dask scheduler to answer, and without any Dask worker
POLL = 0.2           # seconds between looks for a signal while pairs run
# Seconds without an answer before the batch says it waits for a Dask
# scheduler: one that is there answers well within them even on a loaded
# machine, where connecting alone may take a second or two.
SCHEDULER_PATIENCE = 5.0


class BatchError(Exception):
    """A batch that cannot start or cannot go on; one problem per line."""


class ManifestError(BatchError):
    """A manifest that cannot be used at all."""


class Stopped(Exception):
    """SIGINT or SIGTERM ended the batch; the summary is written."""

    def __init__(self, signum):
        super().__init__(f"stopped by {signal.Signals(signum).name}")
        self.signum = signum


def default_summary(manifest):
    return os.path.splitext(manifest)[0] + "_summary.csv"


def read_manifest(path):
    """The manifest's pairs as tasks, one per data row, in order. A row whose
    values cannot be used becomes a task with an 'error' already set."""
    base = os.path.dirname(os.path.abspath(path))
    lines = []
    start = 1  # the line the row being read starts on: a quoted cell may span lines
    reader = None
    try:
        with open(path, newline="", encoding="utf-8-sig") as f:  # -sig: spreadsheets' BOM
            # strict: a quote left open is refused, not read up to the end of the file,
            # and so is text after a closing quote
            reader = csv.reader(f, skipinitialspace=True, strict=True)
            for cells in reader:
                if cells and not cells[0].lstrip().startswith("#"):
                    lines.append((start, cells))
                start = reader.line_num + 1
    except OSError as e:
        raise ManifestError(f"{_shown(path)}: {e.strerror}") from None
    except csv.Error as e:
        if "unexpected end of data" in str(e):  # the quote is on the row's first line, mostly
            where, problem = start, "a quote is opened and never closed"
        else:
            where, problem = reader.line_num, f"not a CSV line: {e}"
        raise ManifestError(f"{_shown(path)}: line {where}: {problem}") from None
    except UnicodeDecodeError as e:
        raise ManifestError(f"{_shown(path)}: not a CSV file: {e}") from None
    columns = [c.strip() for c in lines[0][1]] if lines else []
    known = REQUIRED_COLUMNS + INT_COLUMNS + FLOAT_COLUMNS + TEXT_COLUMNS + OUTPUT_COLUMNS + \
        CAMERA_COLUMNS + TRUTH_COLUMNS
    missing = [c for c in REQUIRED_COLUMNS if c not in columns]
    unknown = [c for c in columns if c not in known]
    twice = sorted({c for c in columns if columns.count(c) > 1})
    if missing or unknown or twice:
        problems = ([f"missing column {', '.join(missing)}"] if missing else []) + \
                   ([f"unknown column {', '.join(map(_shown, unknown))}"] if unknown else []) + \
                   ([f"column {', '.join(map(_shown, twice))} given twice"] if twice else [])
        raise ManifestError(f"{_shown(path)}: {'; '.join(problems)} (columns: {', '.join(known)})")

    tasks = []
    for n, (line, cells) in enumerate(lines[1:], start=1):
        row = {c: v.strip() for c, v in zip(columns, cells)}
        row.update({c: "" for c in columns[len(cells):]})
        task = {"pair": n, "line": line, "left": row["left"], "right": row["right"],
                "output": row["output"], "colour": row.get("colour", ""), "settings": {},
                "error": "", "depth": row.get("depth", ""), "cloud": row.get("cloud", ""),
                "truth": row.get("truth", "")}
        task["error"] = _check_row(row, base, task)
        if len(cells) > len(columns):
            task["error"] = f"the line has more cells than the header ({len(columns)})"
        absent = [c for c in REQUIRED_COLUMNS if columns.index(c) >= len(cells)]
        if absent:
            task["error"] = (f"the line has {len(cells)} of the header's {len(columns)} cells: "
                             f"no {', '.join(absent)}")
        tasks.append(task)
    return tasks


def _shown(text):
    """Text of the manifest (or of a name) as a message may show it: a
    character that does not print (a zero byte, a line break, an escape) is
    written as Python writes it in a string, so no message is cut or spread
    over lines, and no terminal is sent a control sequence."""
    return "".join(c if c.isprintable() else repr(c)[1:-1] for c in str(text))


def _check_row(row, base, task):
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
    preset = row.get("preset", "")
    if preset:
        if preset not in vorex.PRESETS:
            return f"preset: {preset!r} is not one of {', '.join(vorex.PRESETS)}"
        task["settings"]["preset"] = preset

    return _check_files(row, base, task)


def _check_files(row, base, task):
    """What the bits and colour columns ask of the files a pair writes: the
    map's kind ('npy', or map_kind's 'pfm', '8bit', 'png16') and the
    picture's path; returns what is wrong, or ''."""
    output, bits = task["output_path"], row.get("bits", "")
    if bits not in ("", "8", "16"):
        return f"bits: {bits!r} is not 8 or 16"
    # npy or NPY, as the library takes pfm or PFM and png or PNG
    task["kind"] = "npy" if output.endswith((".npy", ".NPY")) else _vorex.map_kind(output, False)
    shown = _shown(row["output"])
    if task["kind"] is None:
        return (f"output: {shown}: the extension must be npy, pfm, or tiff, tif, png, "
                "jpeg or jpg (or in capitals)")
    if bits and task["kind"] in ("npy", "pfm"):
        return f"bits: {shown} holds floats: leave bits empty"
    if bits == "16":
        if _vorex.map_kind(output, True) is None:
            return f"bits: 16 writes a 16-bit PNG: the output {shown} must end in .png"
        task["kind"] = "png16"
        settings = task["settings"]
        if "min_d" in settings and "max_d" in settings:
            problem = vorex._sixteen_bit_problem(settings["min_d"], settings["max_d"])
            if problem:
                return f"output: {shown}: {problem}"
    if task["colour"]:
        task["colour_path"] = os.path.normpath(os.path.join(base, task["colour"]))
        if _vorex.image_format(task["colour_path"]) != "png":
            return (f"colour: {_shown(task['colour'])}: a colour picture is a PNG: the name "
                    "must end in .png")
    return _check_camera(row, base, task)


def _check_camera(row, base, task):
    """The camera columns into task['camera'] (Camera's fields, or None),
    the depth map's and the cloud's paths, and the truth's; returns what is
    wrong, or ''."""
    task["camera"] = None
    numbers = {c: row.get(c, "") for c in ("focal", "baseline", "doffs", "cx", "cy")}
    if row.get("calib") and any(numbers.values()):
        return "calib: give the camera by calib or by focal and baseline, not both"
    if row.get("calib"):
        task["calib_path"] = os.path.normpath(os.path.join(base, row["calib"]))
        # Read here, before any pair: a FIFO would hold the whole batch.
        if os.path.exists(task["calib_path"]) and not os.path.isfile(task["calib_path"]):
            return f"calib: {row['calib']}: not a file"
        try:
            camera = vorex.read_calib(os.path.join(base, row["calib"]))
        except (OSError, ValueError) as e:
            return f"calib: {e}"
        task["camera"] = dataclasses.asdict(camera)
    elif any(numbers.values()):
        if not numbers["focal"] or not numbers["baseline"]:
            return "focal, baseline: a camera by numbers needs both"
        if bool(numbers["cx"]) != bool(numbers["cy"]):
            return "cx, cy: give both or neither (the pair's middle)"
        fields = {}
        for column, text in numbers.items():
            if text:
                try:
                    fields[column] = float(text)
                except ValueError:
                    return f"{column}: {text!r} is not a number"
        task["camera"] = fields
    for column, extensions in (("depth", (".pfm", ".PFM", ".npy", ".NPY")),
                               ("cloud", (".ply", ".PLY"))):
        if not task[column]:
            continue
        if task["camera"] is None:
            return f"{column}: depth and points need a camera: a calib, or focal and baseline"
        if not task[column].endswith(extensions):
            return (f"{column}: {_shown(task[column])}: the name must end in "
                    f"{' or '.join(extensions[::2])}")
        task[column + "_path"] = os.path.normpath(os.path.join(base, task[column]))
    text = row.get("min_confidence", "")
    task["min_confidence"] = 0
    if text:
        if not task["cloud"]:
            return "min_confidence: chooses the points of a cloud: give a cloud"
        try:
            task["min_confidence"] = int(text)
        except ValueError:
            return f"min_confidence: {text!r} is not an integer"
        if not 0 <= task["min_confidence"] <= 255:
            return f"min_confidence: {text} is outside 0..255"
    if task["truth"]:
        task["truth_path"] = os.path.normpath(os.path.join(base, task["truth"]))
    return ""


def _identity(path):
    """The file a name leads to: its device and inode where it exists (so any
    spelling, symbolic or hard link of it), else the name resolved."""
    try:
        status = os.stat(path)
        return (status.st_dev, status.st_ino)
    except OSError:
        return os.path.realpath(path)


def _written_files(task):
    """What stands under a pair's output names (and its picture's): a new
    file there is one its worker renamed into place whole."""
    names = [task[column + "_path"] for column in WRITTEN if task.get(column)]
    return [_identity(name) for name in names]


def _where(task):
    return f"pair {task['pair']} (line {task['line']})"


# A file a pair writes, by its column, as messages name it.
WRITTEN = {"output": "output", "colour": "picture", "depth": "depth map", "cloud": "point cloud"}
# A file a pair reads, likewise.
READ = {"left": "left image", "right": "right image", "truth": "truth",
        "calib": "calibration file"}


def _inputs(manifest, tasks):
    """Every file the batch reads, by identity: (task, column), and the
    manifest as (None, 'manifest')."""
    inputs = {_identity(manifest): (None, "manifest")}
    for task in tasks:
        for column in READ:
            if task.get(column + "_path"):
                inputs.setdefault(_identity(task[column + "_path"]), (task, column))
    return inputs


def _whose(reader, column, task=None):
    """An input as a message names it."""
    if reader is None:
        return "the manifest"
    if reader is task:
        return f"its own {READ[column]}"
    return f"the {READ[column]} of {_where(reader)}"


def _refusals(manifest, tasks, summary):
    """Why the batch must not start: each file that would be written (the
    outputs and the pictures) against every input and written file of the
    manifest (the inputs of a pair that fails are still the user's files),
    and the summary against them all."""
    inputs = _inputs(manifest, tasks)
    problems = []
    outputs = {}  # identity -> (task, column)
    for task in tasks:
        if task["error"]:
            continue
        for column, noun in WRITTEN.items():
            if not task[column]:
                continue
            written = f"{_shown(manifest)}: {_where(task)}: the {noun} {_shown(task[column])}"
            if os.path.isdir(task[column + "_path"]):
                problems.append(f"{written} is a folder")
                continue
            key = _identity(task[column + "_path"])
            if key in inputs:
                problems.append(f"{written} would replace {_whose(*inputs[key], task)}; "
                                "choose another name")
            if key in outputs:
                first, first_column = outputs[key]
                whose = (f"its own {WRITTEN[first_column]}" if first is task
                         else f"the {WRITTEN[first_column]} of {_where(first)}")
                spelt = ("" if first[first_column] == task[column]
                         else f" ({_shown(first[first_column])})")
                problems.append(f"{written} is also {whose}{spelt}")
            outputs.setdefault(key, (task, column))

    key = _identity(summary)
    named = f"--summary {_shown(summary)}"
    if os.path.isdir(os.path.realpath(summary)):  # realpath: '' is the working folder
        return problems + [f"{named} is a folder"]
    if key in inputs:
        problems.append(f"{named} would replace {_whose(*inputs[key])}")
    elif key in outputs:
        task, column = outputs[key]
        problems.append(f"{named} is the {WRITTEN[column]} of {_where(task)}")
    folder = os.path.dirname(os.path.realpath(summary))
    if not os.path.isdir(folder):
        problems.append(f"{named}: there is no folder {_shown(folder)}")
    elif not os.access(folder, os.W_OK | os.X_OK) or \
            (os.path.exists(summary) and not os.access(summary, os.W_OK)):
        problems.append(f"{named} cannot be written (permission denied)")
    return problems


def _row(task, status, error):
    """A summary row with nothing measured."""
    return {"pair": task["pair"], "left": task["left"], "right": task["right"],
            "output": task["output"], "status": status, "seconds": "", "nbr_verts": "",
            "lbfgs_status": "", "min_d": "", "max_d": "", "error": error, "warnings": ""}


def run_pair(task, may_write=None):
    """Reads, computes and writes one pair; returns its summary row. Never
    raises: a failure is the row's error. `may_write`, when given, is asked
    once the map is computed whether its files may still be written (a Dask
    worker asks its batch, which may have been stopped meanwhile); when it
    says no, nothing is written and the pair is not run."""
    row = _row(task, "failed", task["error"])
    if task["error"]:
        return row
    start = time.perf_counter()
    try:
        left = vorex.read_image(task["left_path"])
        right = vorex.read_image(task["right_path"])
        settings = task["settings"]
        if task["camera"] is not None:
            # Checked for the pair before any work, as the tool checks it: a
            # camera that cannot serve would fail the pair after its map.
            camera = vorex.Camera(**task["camera"]).for_pair(left.shape[1], left.shape[0])
            given = camera.range()
            if given is not None and "min_d" not in settings and "max_d" not in settings:
                settings = dict(settings, min_d=given[0], max_d=given[1])
        if task["kind"] == "png16" and "min_d" not in settings and "max_d" not in settings:
            settings = dict(settings, **_sixteen_bit_range(task, left, right))
        result = vorex.disparity(left, right, settings.get("min_d"), settings.get("max_d"),
                                 **{k: v for k, v in settings.items()
                                    if k not in ("min_d", "max_d")})
        if may_write is not None and not may_write():
            return _row(task, "not run", "the batch was stopped before the map was written")
        _write_files(task, result, left)
    except Exception as e:  # every failure belongs in the summary
        row["error"] = _shown(str(e) or type(e).__name__)
        return row
    row.update(status="ok", seconds=f"{time.perf_counter() - start:.3f}",
               nbr_verts=result.nbr_verts, lbfgs_status=result.lbfgs_status,
               min_d=result.min_d, max_d=result.max_d, warnings="; ".join(result.warnings))
    return row


def _sixteen_bit_range(task, left, right):
    """The suggested range, found before the computation so that a range a
    16-bit map cannot hold fails the pair at once."""
    min_d, max_d = vorex.suggest_range(left, right)
    problem = vorex._sixteen_bit_problem(min_d, max_d, "the suggested range")
    if problem:
        raise ValueError(f"{_shown(task['output'])}: {problem}")
    return {"min_d": min_d, "max_d": max_d}


def _write_files(task, result, left):
    """The map, its picture, depth and points, through the library's writers,
    which write every output of the tool: a file appears whole or not at all,
    a symbolic link is written through to the file it leads to, and a file
    replaced keeps its permissions. The map as vorex.write_map writes it, its
    description included; .npy as numpy.save writes it."""
    os.makedirs(os.path.dirname(task["output_path"]), exist_ok=True)
    if task["kind"] == "npy":
        array = io.BytesIO()
        np.save(array, result.disparity)
        _vorex.write_file(task["output_path"], array.getbuffer())
    else:
        vorex.write_map(task["output_path"], result, sixteen_bit=task["kind"] == "png16")
    if task["colour"]:
        os.makedirs(os.path.dirname(task["colour_path"]), exist_ok=True)
        vorex.write_colour(task["colour_path"], result)
    if task["depth"]:
        os.makedirs(os.path.dirname(task["depth_path"]), exist_ok=True)
        vorex.write_depth(task["depth_path"], result, task["camera"])
    if task["cloud"]:
        os.makedirs(os.path.dirname(task["cloud_path"]), exist_ok=True)
        vorex.write_cloud(task["cloud_path"], result, left, task["camera"],
                          task["min_confidence"])
    if task.get("report_folder"):
        report.make_pictures(task, left, result)


def _remove_part(path, pid):
    """What a worker process killed as it wrote `path` leaves: the library
    writer's hidden part file beside the file the name leads to,
    .<name>.<thread>-<n>.part (the name cut to 200 bytes), written by the
    process's main thread, whose id is the process's."""
    folder, name = os.path.split(os.path.realpath(path))
    prefix = b"." + os.fsencode(name)[:200] + b"." + str(pid).encode() + b"-"
    with contextlib.suppress(OSError):
        for entry in os.listdir(os.fsencode(folder)):
            if entry.startswith(prefix) and entry.endswith(b".part"):
                with contextlib.suppress(FileNotFoundError):
                    os.remove(os.path.join(os.fsencode(folder), entry))


class _Signals:
    """SIGINT and SIGTERM while a batch runs. A loop waiting for pairs looks
    for them between waits (polled), so that a pair's result is never half
    recorded; elsewhere they raise Stopped at once. Only the main thread can
    take signals: elsewhere they keep their handlers."""

    def __init__(self):
        self.received = None
        self.count = 0  # signals heard
        self.polled = False
        self.previous = {}

    def __enter__(self):
        if threading.current_thread() is threading.main_thread():
            for signum in (signal.SIGINT, signal.SIGTERM):
                self.previous[signum] = signal.signal(signum, self._note)
        return self

    def __exit__(self, *exception):
        for signum, handler in self.previous.items():
            signal.signal(signum, signal.SIG_DFL if handler is None else handler)

    def _note(self, signum, frame):
        self.received = signum
        self.count += 1
        if not self.polled:
            raise Stopped(signum)

    def check(self):
        if self.received:
            raise Stopped(self.received)


def _run_local(tasks, workers, finished, signals):
    """One pair at a time per worker process, so that a stop leaves no pair
    queued in a worker, and a worker that dies fails only its own pair."""
    import multiprocessing
    from multiprocessing.connection import wait

    # fork: the workers are this thread's children, which their death signal
    # follows (a fork server would be their parent instead).
    context = multiprocessing.get_context("fork")
    queue = list(reversed(tasks))
    running = {}  # connection -> (process, task)
    idle = []     # (process, connection)
    signals.polled = True
    try:
        while queue or running:
            while queue and len(running) < workers:
                process, connection = idle.pop() if idle else _start_worker(context)
                try:
                    connection.send(queue[-1])
                except OSError:  # it died while idle
                    process.kill()
                    process.join()
                    continue
                task = queue.pop()
                task["before"] = _written_files(task)
                running[connection] = (process, task)
            ready = wait(list(running) + [p.sentinel for p, _ in running.values()], POLL)
            signals.check()
            for connection, (process, task) in list(running.items()):
                if connection in ready or process.sentinel in ready:
                    del running[connection]
                    row = _result(connection, process, task)
                    if row:
                        idle.append((process, connection))
                    finished(row or _row(task, "failed",
                                         f"the worker process ended ({_how(process)})"))
    finally:
        everyone = idle + [(p, c) for c, (p, _) in running.items()]
        for process, _ in everyone:
            process.kill()
        for process, _ in everyone:
            process.join()
        for connection, (process, task) in running.items():
            row = _result(connection, process, task)
            if row:  # sent before the kill
                finished(row)
            elif all(isinstance(now, tuple) and now != before
                     for now, before in zip(_written_files(task), task["before"])):
                # Renamed into place, whole, before its result could be sent.
                finished(_row(task, "ok", ""))


def _start_worker(context):
    ours, theirs = context.Pipe()
    process = context.Process(target=_worker, args=(theirs, os.getpid()), daemon=True)
    process.start()
    theirs.close()
    return process, ours


def _result(connection, process, task):
    """The worker's row for its task, or None when the worker ended without
    one; then the part of a file it was writing is removed."""
    try:
        if connection.poll():
            return connection.recv()
    except (EOFError, OSError):
        pass
    process.join()
    for column in ("output", "colour", "depth", "cloud"):
        if task.get(column):
            _remove_part(task[column + "_path"], process.pid)
    return None


def _how(process):
    code = process.exitcode
    try:
        return f"killed by {signal.Signals(-code).name}" if code < 0 else f"exit status {code}"
    except ValueError:
        return f"signal {-code}"


def _worker(connection, parent):
    """A worker process: pairs from the connection, rows back. Ctrl-C reaches
    the whole terminal's process group, but the batch decides what stops."""
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, signal.SIG_DFL)
    _die_with(parent)
    _vorex.keep_freed_memory()
    while True:
        try:
            task = connection.recv()
        except EOFError:
            return
        connection.send(run_pair(task))


def _die_with(parent):
    """However the batch ends, even by SIGKILL, its workers end with it
    instead of computing on alone: Linux kills the orphan
    (PR_SET_PDEATHSIG); elsewhere a thread watches for a new parent."""
    try:
        watched = ctypes.CDLL(None, use_errno=True).prctl(1, int(signal.SIGKILL), 0, 0, 0) != 0
    except (OSError, AttributeError):
        watched = True
    if watched:
        threading.Thread(target=_watch, args=(parent,), daemon=True).start()
    if os.getppid() != parent:  # the batch ended before the request took effect
        os._exit(1)


def _watch(parent):
    while os.getppid() == parent:
        time.sleep(POLL)
    os._exit(1)


def _notice(line):
    if _display is not None:
        _display.write(line, sys.stderr)
    else:
        print(line, file=sys.stderr, flush=True)


@dataclasses.dataclass
class Tally:
    """How far a batch is."""

    total: int                 # pairs in the manifest
    done: int = 0              # finished: ok, failed or skipped
    failed: int = 0
    computed: int = 0          # finished by the workers, what the estimate of the rest learns from
    since: float = None        # time.monotonic() when the workers began, None before


def _duration(seconds):
    minutes, seconds = divmod(int(seconds), 60)
    hours, minutes = divmod(minutes, 60)
    return f"{hours}:{minutes:02}:{seconds:02}" if hours else f"{minutes}:{seconds:02}"


class _Display:
    """A batch's progress in one line of a terminal, redrawn in place every
    second and whenever a pair finishes: pairs done of all, failed, the time
    so far and, once a pair has been computed, an estimate of the time left.
    Lines written through it (the per-pair lines, notices) appear above it,
    so the record of the pairs stays on the screen. Ends with the line as it
    last stood."""

    def __init__(self, terminal):
        self.terminal = terminal
        self.start = time.monotonic()
        self.tally = None
        self.shown = False
        self.lock = threading.Lock()  # the ticking thread draws too
        self.stopped = threading.Event()
        self.ticker = threading.Thread(target=self._tick, daemon=True)

    def __enter__(self):
        global _display
        _display = self
        self.ticker.start()
        return self

    def __exit__(self, *exception):
        global _display
        _display = None
        self.stopped.set()
        self.ticker.join()
        with self.lock:
            if self.shown:
                self.terminal.write("\n")
                self.terminal.flush()

    def count(self, tally):
        with self.lock:
            self.tally = dataclasses.replace(tally)
            self._draw()

    def write(self, line, stream):
        with self.lock:
            if self.shown:
                self.terminal.write("\r\x1b[K")  # back to the line's start, erased
                self.terminal.flush()
            print(line, file=stream, flush=True)
            self.shown = False
            self._draw()

    def _tick(self):
        while not self.stopped.wait(1.0):
            with self.lock:
                self._draw()

    def _draw(self):
        if self.tally is None:
            return
        t, now = self.tally, time.monotonic()
        text = (f"{t.done}/{t.total} pairs done, {t.failed} failed, "
                f"{_duration(now - self.start)} so far")
        if t.computed and t.done < t.total:
            left = (now - t.since) / t.computed * (t.total - t.done)
            text += f", about {_duration(left)} left"
        try:
            width = os.get_terminal_size(self.terminal.fileno()).columns
        except (OSError, ValueError):
            width = 0
        width = width or 80  # 0: a terminal that does not say
        self.terminal.write("\r" + text[:width - 1] + "\x1b[K")
        self.terminal.flush()
        self.shown = True


_display = None  # the _Display lines and notices go through while one is shown


def _connect(scheduler, wait):
    """A Dask client, or BatchError in one line. The line saying that the
    batch waits for the scheduler comes once SCHEDULER_PATIENCE seconds have
    passed without an answer: a scheduler that is there but slow to answer,
    as on a loaded machine, shows none."""
    from distributed import Client

    _quiet_lost_timeouts()
    waiting = threading.Timer(SCHEDULER_PATIENCE, _notice,
                              [f"waiting for the Dask scheduler at {_shown(scheduler)} "
                               f"(giving up after {wait:g} s: --wait)"])
    waiting.start()
    try:
        return Client(scheduler, timeout=wait)
    except OSError:
        raise BatchError(f"no Dask scheduler answered at {_shown(scheduler)} within {wait:g} s "
                         "(--wait to wait longer)") from None
    except (ValueError, TypeError) as e:
        raise BatchError(f"--scheduler {_shown(scheduler)}: {e}") from None
    except Stopped:  # the connection dropped half-made is no news to the user
        logging.getLogger("asyncio").setLevel(logging.CRITICAL)
        raise
    finally:
        waiting.cancel()


class _LostTimeout(logging.Filter):
    """Drops asyncio's "Future exception was never retrieved" for a
    TimeoutError. Dask's client sends its messages in batches, waiting for
    the next with a timeout; when the client closes, its event loop may stop
    just as that timeout fires, and the timeout nobody is left to take is
    reported as the process ends. It is no failure of the batch's."""

    def filter(self, record):
        exception = record.exc_info[1] if record.exc_info else None
        return not (str(record.msg).startswith("Future exception was never retrieved") and
                    isinstance(exception, (TimeoutError, asyncio.TimeoutError)))


def _quiet_lost_timeouts():
    logger = logging.getLogger("asyncio")
    if not any(isinstance(f, _LostTimeout) for f in logger.filters):
        logger.addFilter(_LostTimeout())


def _cluster_pair(task, batch, wait):
    """run_pair on a Dask worker. The pair's files are written only if the
    batch has not been stopped, and the pair says first that it writes them,
    both under the batch's gate: a stopped batch, once through the gate,
    knows every pair that writes, and no other pair writes after."""
    from distributed import Event, Lock, Queue

    def may_write():
        gate = Lock(batch + "-gate")
        if not gate.acquire(timeout=wait):
            raise RuntimeError(f"the batch's gate on the scheduler stayed shut for {wait:g} s")
        try:
            if Event(batch + "-stop").is_set():
                return False
            Queue(batch + "-writing").put(task["pair"])
            return True
        finally:
            gate.release()

    return run_pair(task, may_write)


def _run_dask(tasks, scheduler, wait, finished, signals):
    """The pairs on the cluster. A stop cancels the pairs not started; those
    computing go on on their workers, which belong to the cluster, but write
    nothing; those writing their files are waited for and recorded."""
    from distributed import Queue, as_completed

    with _connect(scheduler, wait) as client:
        signals.polled = True
        batch = f"vorex-batch-{uuid.uuid4().hex}"
        writing = Queue(batch + "-writing", client=client)
        futures = client.map(_cluster_pair, tasks, batch=batch, wait=wait, pure=False)
        task_of = {future.key: task for future, task in zip(futures, tasks)}
        recorded = set()  # keys

        def record(future):
            recorded.add(future.key)
            finished(_dask_row(future, task_of[future.key]))

        pending = as_completed(futures)
        alone_since = None  # since when the scheduler has had no worker
        try:
            while not pending.is_empty():
                signals.check()
                if not client.scheduler_info()["workers"]:
                    if alone_since is None:
                        alone_since = time.monotonic()
                        _notice(f"waiting for a Dask worker to join {_shown(scheduler)} "
                                f"(giving up after {wait:g} s: --wait)")
                    elif time.monotonic() - alone_since > wait:
                        raise BatchError(f"no Dask worker at {_shown(scheduler)} for {wait:g} s "
                                         "(--wait to wait longer)")
                else:
                    alone_since = None
                if not pending.has_ready():
                    time.sleep(POLL / 2)
                for future in pending.next_batch(block=False):
                    record(future)
        finally:
            for future in futures:  # ended before the stop, not yet taken
                if future.done() and future.key not in recorded:
                    record(future)
            unfinished = [future for future in futures if future.key not in recorded]
            # A scheduler gone can say nothing more: those pairs stay not run.
            with contextlib.suppress(OSError, TimeoutError, asyncio.TimeoutError):
                if unfinished:
                    _stop_on_cluster(client, batch, writing, unfinished, task_of, wait, finished,
                                     signals)


def _stop_on_cluster(client, batch, writing, futures, task_of, wait, finished, signals):
    """Ends the unfinished pairs of a stopped batch. Once the stop is set
    under the gate, the pairs that said they write are waited for (at most
    `wait` seconds, or until another signal) and recorded; the others are
    cancelled, and those already computing will find the batch stopped."""
    from distributed import Event, Lock

    gate = Lock(batch + "-gate", client=client)
    opened = gate.acquire(timeout=wait)  # shut only by a worker gone while it held it
    Event(batch + "-stop", client=client).set()
    if opened:
        gate.release()
    announced = set(writing.get(batch=True))
    being_written = [f for f in futures if task_of[f.key]["pair"] in announced]
    others = [f for f in futures if task_of[f.key]["pair"] not in announced]
    if others:
        client.cancel(others)
    if being_written:
        _notice(f"stopping: waiting for {len(being_written)} "
                f"{'map' if len(being_written) == 1 else 'maps'} being written on the cluster "
                "(Ctrl-C again leaves them)")
    heard, deadline = signals.count, time.monotonic() + wait
    while being_written and signals.count == heard and time.monotonic() < deadline:
        time.sleep(POLL / 2)
        for future in [f for f in being_written if f.done()]:
            being_written.remove(future)
            finished(_dask_row(future, task_of[future.key]))
    for future in being_written:
        finished(_row(task_of[future.key], "not run", "the batch stopped while the map was "
                      "being written on the cluster: it may be there"))


def _dask_row(future, task):
    try:
        return future.result()
    except Exception as e:  # a worker died, or cannot import vorex
        hint = (" (start the workers with PYTHONPATH=<repository>/build/python)"
                if isinstance(e, ImportError) else "")
        return _row(task, "failed", f"on the cluster: {type(e).__name__}: {e}{hint}")


def _written(task):
    """Whether the pair's files are all there, so that a rerun may skip it."""
    return all(os.path.exists(task[column + "_path"]) for column in WRITTEN if task.get(column))


def _earlier_measures(summary):
    """What the previous summary measured, by output: a rerun that skips a
    pair keeps it (the range its 8-bit map was scaled to)."""
    if not os.path.isfile(summary):
        return {}
    try:
        with open(summary, newline="", encoding="utf-8") as f:
            return {row["output"]: row for row in csv.DictReader(f)
                    if row.get("status") in ("ok", "skipped") and row.get("output")}
    except (OSError, csv.Error, UnicodeDecodeError):
        return {}


def run(manifest, workers=None, scheduler=None, summary=None, force=False, progress=print,
        wait=DEFAULT_WAIT, tally=None, report_page=None):
    """Runs a manifest's pairs; writes the outputs and the summary CSV and
    returns the summary's rows in pair order. `progress` receives one line
    per finished pair (None: silent); `tally`, when given, a Tally after each
    finished pair and as the workers begin. ManifestError or BatchError when the
    batch is refused (nothing is written) or cannot go on; Stopped after
    SIGINT or SIGTERM. Both carry the summary's rows in `rows` when the
    summary was written."""
    tasks = read_manifest(manifest)
    if summary is None:
        summary = default_summary(manifest)
    problems = _refusals(manifest, tasks, summary)
    if report_page is not None:
        problems += _report_refusals(report_page, manifest, tasks, summary)
    if problems:
        raise ManifestError("\n".join(problems))
    earlier = _earlier_measures(summary)
    if report_page is not None:
        os.makedirs(report.folder_of(report_page), exist_ok=True)
        for task in tasks:
            task["report_folder"] = os.path.abspath(report.folder_of(report_page))
    rows = {}
    state = Tally(len(tasks))
    line_of = {task["pair"]: task["line"] for task in tasks}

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
            named = (_shown(row["output"]) if row["output"]
                     else f"pair {row['pair']} (line {line_of[row['pair']]})")
            progress(f"[{len(rows)}/{len(tasks)}] {row['status']:7} {named}: {_shown(what)}")

    failure = None
    try:
        with _Signals() as signals:
            runnable = []
            for task in tasks:
                if task["error"]:
                    finished(run_pair(task))
                elif not force and _written(task):
                    what = "output and picture exist" if task["colour"] else "output exists"
                    row = _row(task, "skipped", f"{what} (--force computes it again)")
                    measured = earlier.get(task["output"], {})
                    row.update({c: measured.get(c) or "" for c in MEASURED_COLUMNS})
                    finished(row)
                else:
                    runnable.append(task)
            state.since = time.monotonic()
            if tally is not None:
                tally(state)
            if runnable and scheduler is not None:
                _run_dask(runnable, scheduler, wait, finished, signals)
            elif runnable:
                _run_local(runnable, workers or os.cpu_count() or 1, finished, signals)
    except (BatchError, Stopped) as e:
        failure = e
        raise
    finally:
        ordered = [rows.get(task["pair"]) or
                   _row(task, "not run", str(failure) if failure else "interrupted")
                   for task in tasks]
        _write_summary(summary, ordered)
        if report_page is not None:
            _write_report(report_page, manifest, ordered)
        if failure is not None:
            failure.rows = ordered
    return ordered


def _report_refusals(page, manifest, tasks, summary):
    """The report page and its folder held to the summary's rules."""
    if not page.endswith((".html", ".htm")):
        return [f"--report {page}: the page's name must end in .html"]
    key = _identity(page)
    if os.path.isdir(os.path.realpath(page)):
        return [f"--report {page} is a folder"]
    theirs = [(manifest, "the manifest"), (summary, "the summary")]
    for task in tasks:
        for column, noun in {**READ, **WRITTEN}.items():
            if task.get(column + "_path"):
                theirs.append((task[column + "_path"], f"the {noun} of {_where(task)}"))
    problems = [f"--report {page} would replace {what}" for path, what in theirs
                if _identity(path) == key]
    folder = report.folder_of(page)
    if os.path.exists(folder) and not os.path.isdir(folder):
        problems.append(f"--report {page}: its pictures' folder {folder} is a file")
    # The folder is the page's own: its pictures replace whatever has their
    # names there, so no file of the batch may lie in it.
    inside = os.path.join(os.path.realpath(folder), "")
    problems += [f"--report {page}: its pictures' folder {folder} holds {what} ({path}); "
                 "choose another page name" for path, what in theirs
                 if os.path.realpath(path).startswith(inside)]
    parent = os.path.dirname(os.path.realpath(page))
    if not os.path.isdir(parent):
        problems.append(f"--report {page}: there is no folder {parent}")
    elif not os.access(parent, os.W_OK | os.X_OK):
        problems.append(f"--report {page} cannot be written (permission denied)")
    return problems[:1]


def _write_report(page, manifest, rows):
    try:
        report.write(page, os.path.basename(manifest), rows)
    except OSError as e:
        raise BatchError(f"--report {page} cannot be written: {e.strerror or e}") from None


def _write_summary(path, rows):
    """Through the library's writer, as the outputs: whole, through a link,
    keeping the mode of the file it replaces (/dev/stdout in place)."""
    text = io.StringIO(newline="")
    writer = csv.DictWriter(text, fieldnames=SUMMARY_COLUMNS)
    writer.writeheader()
    writer.writerows(rows)
    try:
        _vorex.write_file(path, text.getvalue().encode("utf-8"))
    except (OSError, ValueError) as e:
        raise BatchError(f"--summary {_shown(e)}") from None


def _counts(rows):
    counts = {status: sum(r["status"] == status for r in rows)
              for status in ("ok", "skipped", "failed", "not run")}
    line = (f"{len(rows)} pairs: {counts['ok']} ok, {counts['skipped']} skipped, "
            f"{counts['failed']} failed")
    return line + (f", {counts['not run']} not run" if counts["not run"] else "")


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="python3 -m vorex.batch",
        description="Disparity maps of the pairs of a CSV manifest, in parallel.",
        epilog="Manifest columns: left, right, output (required); "
               f"{', '.join(NUMBER_COLUMNS)} (optional, the keywords of vorex.disparity); bits "
               "(16: a .png output as 16-bit disparity x 256) and colour (a .png picture of the "
               "map). Lines starting with # are comments. On a terminal, one line on standard "
               "error shows how far the batch is. See help(vorex.batch).")
    parser.add_argument("manifest", help="CSV file with a header line and one line per pair")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--workers", type=int, metavar="N",
                       help="worker processes on this machine (default: one per core)")
    where.add_argument("--scheduler", metavar="ADDRESS",
                       help="a running Dask scheduler, e.g. tcp://HOST:8786")
    parser.add_argument("--wait", type=float, metavar="SECONDS", default=DEFAULT_WAIT,
                        help="how long a Dask scheduler may take to answer, and may be "
                             f"without workers (default: {DEFAULT_WAIT:g})")
    parser.add_argument("--summary", metavar="FILE",
                        help="summary CSV (default: MANIFEST without .csv + _summary.csv)")
    parser.add_argument("--force", action="store_true",
                        help="compute pairs whose output (and picture) exist too")
    parser.add_argument("--report", metavar="FILE.html",
                        help="also write a page of the batch: a sortable table of the pairs "
                             "and their pictures, in FILE_files/ beside it")
    args = parser.parse_args(argv)
    if args.workers is not None and args.workers < 1:
        parser.error("--workers must be at least 1")
    if not args.wait > 0:
        parser.error("--wait must be more than 0 seconds")
    summary = args.summary if args.summary is not None else default_summary(args.manifest)

    # Flushed line by line: in a pipe or a file each pair shows as it ends.
    def say(line):
        if _display is not None:
            _display.write(line, sys.stdout)
        else:
            print(line, flush=True)

    terminal = sys.stderr.isatty()
    display = _Display(sys.stderr) if terminal else contextlib.nullcontext()
    try:
        with display:
            rows = run(args.manifest, workers=args.workers, scheduler=args.scheduler,
                       summary=summary, force=args.force, progress=say, wait=args.wait,
                       tally=display.count if terminal else None, report_page=args.report)
    except BatchError as e:
        for line in str(e).splitlines():
            _notice(f"error: {_shown(line)}")
        return 2
    except Stopped as e:
        _notice(f"{e}: {_counts(e.rows)}; summary in {_shown(summary)}")
        return 128 + e.signum
    except KeyboardInterrupt:  # before or after the pairs: nothing to write
        _notice("stopped by SIGINT")
        return 128 + signal.SIGINT
    say(f"{_counts(rows)}; summary in {_shown(summary)}")
    return 1 if any(r["status"] == "failed" for r in rows) else 0


if __name__ == "__main__":
    sys.exit(main())
