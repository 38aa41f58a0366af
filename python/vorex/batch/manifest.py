"""Reading a manifest: its columns, and each data row as a Task."""

import csv
import dataclasses
import os

import vorex
from vorex import _vorex

from .errors import ManifestError
from .shown import shown
from .task import Task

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
# How the pair is computed, which changes no map.
COMPUTE_COLUMNS = ("threads",)


def _small(extensions):
    """The spellings in small letters, as messages name them."""
    return [e for e in extensions if e.islower()]


def default_summary(manifest):
    return os.path.splitext(manifest)[0] + "_summary.csv"


def read_manifest(path):
    """The manifest's pairs as Tasks, one per data row, in order. A row whose
    values cannot be used becomes a task with its error already set."""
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
        raise ManifestError(f"{shown(path)}: {e.strerror}") from None
    except csv.Error as e:
        if "unexpected end of data" in str(e):  # the quote is on the row's first line, mostly
            where, problem = start, "a quote is opened and never closed"
        else:
            where, problem = reader.line_num, f"not a CSV line: {e}"
        raise ManifestError(f"{shown(path)}: line {where}: {problem}") from None
    except UnicodeDecodeError as e:
        raise ManifestError(f"{shown(path)}: not a CSV file: {e}") from None
    columns = [c.strip() for c in lines[0][1]] if lines else []
    known = REQUIRED_COLUMNS + INT_COLUMNS + FLOAT_COLUMNS + TEXT_COLUMNS + OUTPUT_COLUMNS + \
        CAMERA_COLUMNS + TRUTH_COLUMNS + COMPUTE_COLUMNS
    missing = [c for c in REQUIRED_COLUMNS if c not in columns]
    unknown = [c for c in columns if c not in known]
    twice = sorted({c for c in columns if columns.count(c) > 1})
    if missing or unknown or twice:
        problems = ([f"missing column {', '.join(missing)}"] if missing else []) + \
                   ([f"unknown column {', '.join(map(shown, unknown))}"] if unknown else []) + \
                   ([f"column {', '.join(map(shown, twice))} given twice"] if twice else [])
        raise ManifestError(f"{shown(path)}: {'; '.join(problems)} (columns: {', '.join(known)})")

    tasks = []
    for n, (line, cells) in enumerate(lines[1:], start=1):
        row = {c: v.strip() for c, v in zip(columns, cells)}
        row.update({c: "" for c in columns[len(cells):]})
        task = Task(pair=n, line=line, left=row["left"], right=row["right"],
                    output=row["output"], colour=row.get("colour", ""),
                    depth=row.get("depth", ""), cloud=row.get("cloud", ""),
                    truth=row.get("truth", ""))
        task.error = _check_row(row, base, task)
        if len(cells) > len(columns):
            task.error = f"the line has more cells than the header ({len(columns)})"
        absent = [c for c in REQUIRED_COLUMNS if columns.index(c) >= len(cells)]
        if absent:
            task.error = (f"the line has {len(cells)} of the header's {len(columns)} cells: "
                          f"no {', '.join(absent)}")
        tasks.append(task)
    return tasks


def _check_row(row, base, task):
    """Fills the task's absolute paths and settings; returns what is wrong, or ''."""
    for column in REQUIRED_COLUMNS:
        if not row[column]:
            return f"{column}: empty"
    for column in REQUIRED_COLUMNS:
        setattr(task, column + "_path", os.path.normpath(os.path.join(base, row[column])))
    for column in INT_COLUMNS + FLOAT_COLUMNS:
        text = row.get(column, "")
        if not text:
            continue
        try:
            task.settings[column] = float(text) if column in FLOAT_COLUMNS else int(text)
        except ValueError:
            kind = "a number" if column in FLOAT_COLUMNS else "an integer"
            return f"{column}: {text!r} is not {kind}"
    term = row.get("data_term", "")
    if term:
        try:
            task.settings["data_term"] = vorex._data_term(term)
        except ValueError as e:
            return str(e)
    preset = row.get("preset", "")
    if preset:
        if preset not in vorex.PRESETS:
            return f"preset: {preset!r} is not one of {', '.join(vorex.PRESETS)}"
        task.settings["preset"] = preset
    threads = row.get("threads", "")
    if threads:
        try:
            task.threads = int(threads)
        except ValueError:
            return f"threads: {threads!r} is not an integer"
        if not 0 <= task.threads <= vorex.MAX_THREADS:
            return (f"threads: {threads} is outside 0..{vorex.MAX_THREADS} (0: as many as the "
                    "machine has cores)")

    return _check_files(row, base, task)


def _check_files(row, base, task):
    """What the bits and colour columns ask of the files a pair writes: the
    map's kind and the picture's path; returns what is wrong, or ''."""
    output, bits = task.output_path, row.get("bits", "")
    if bits not in ("", "8", "16"):
        return f"bits: {bits!r} is not 8 or 16"
    # A numpy array (npy or NPY, as the library names them) besides the maps it writes
    task.kind = "npy" if _vorex.data_format(output) == "npy" else _vorex.map_kind(output, False)
    named = shown(row["output"])
    if task.kind is None:
        maps = _small(_vorex.MAP_EXTENSIONS)
        floats = _small(_vorex.DATA_EXTENSIONS["npy"]) + [e for e in maps if _vorex.data_format(
            "." + e)]
        images = [e for e in maps if not _vorex.data_format("." + e)]
        return (f"output: {named}: the extension must be {', '.join(floats)}, "
                f"or {', '.join(images[:-1])} or {images[-1]} (or in capitals)")
    if bits and task.kind in ("npy", "pfm"):
        return f"bits: {named} holds floats: leave bits empty"
    if bits == "16":
        if _vorex.map_kind(output, True) is None:
            return f"bits: 16 writes a 16-bit PNG: the output {named} must end in .png"
        task.kind = "png16"
        settings = task.settings
        if "min_d" in settings and "max_d" in settings:
            problem = vorex.sixteen_bit_problem(settings["min_d"], settings["max_d"])
            if problem:
                return f"output: {named}: {problem}"
    if task.colour:
        task.colour_path = os.path.normpath(os.path.join(base, task.colour))
        if _vorex.image_format(task.colour_path) != "png":
            return (f"colour: {shown(task.colour)}: a colour picture is a PNG: the name "
                    "must end in .png")
    return _check_camera(row, base, task)


def _check_camera(row, base, task):
    """The camera columns into task.camera, the depth map's and the cloud's
    paths, and the truth's; returns what is wrong, or ''."""
    task.camera = None
    numbers = {c: row.get(c, "") for c in ("focal", "baseline", "doffs", "cx", "cy")}
    if row.get("calib") and any(numbers.values()):
        return "calib: give the camera by calib or by focal and baseline, not both"
    if row.get("calib"):
        task.calib_path = os.path.normpath(os.path.join(base, row["calib"]))
        # Read here, before any pair: a FIFO would hold the whole batch.
        if os.path.exists(task.calib_path) and not os.path.isfile(task.calib_path):
            return f"calib: {row['calib']}: not a file"
        try:
            camera = vorex.read_calib(os.path.join(base, row["calib"]))
        except (OSError, ValueError) as e:
            return f"calib: {e}"
        task.camera = dataclasses.asdict(camera)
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
        task.camera = fields
    for column, extensions in (("depth", _vorex.DEPTH_EXTENSIONS),
                               ("cloud", _vorex.CLOUD_EXTENSIONS)):
        name = getattr(task, column)
        if not name:
            continue
        if task.camera is None:
            return f"{column}: depth and points need a camera: a calib, or focal and baseline"
        if not name.endswith(tuple("." + e for e in extensions)):
            return (f"{column}: {shown(name)}: the name must end in "
                    f"{' or '.join('.' + e for e in _small(extensions))}")
        setattr(task, column + "_path", os.path.normpath(os.path.join(base, name)))
    text = row.get("min_confidence", "")
    task.min_confidence = 0
    if text:
        if not task.cloud:
            return "min_confidence: chooses the points of a cloud: give a cloud"
        try:
            task.min_confidence = int(text)
        except ValueError:
            return f"min_confidence: {text!r} is not an integer"
        if not 0 <= task.min_confidence <= 255:
            return f"min_confidence: {text} is outside 0..255"
    if task.truth:
        task.truth_path = os.path.normpath(os.path.join(base, task.truth))
    return ""
