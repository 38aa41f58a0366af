"""Disparity maps of rectified stereo pairs held in numpy arrays.

    import vorex
    result = vorex.disparity(left, right)     # H x W x 3 uint8 arrays, RGB
    result.disparity                           # float32 H x W

Everything runs in this process with the GIL released, so threads compute
pairs side by side. A setting or an array that cannot be used raises
ValueError with the tool's own message, naming the setting as the tool does:

    min_d, max_d  min_d1, max_d1        radius      radius
    spatial       sample_rate_spatial   lam         lambda
    range_rate    sample_rate_range     iterations  max_iterations
    hash_size     hash_table_size       epsilon     epsilon
    data_term     data_term: "cost" (matching costs aggregated in the grid, the default)
                  or "bounds" (disparity bounds, optimised)

For pair after pair (the frames of a video, a folder of pairs), a Matcher
keeps its settings and the memory it works in from one to the next:

    matcher = vorex.Matcher(min_d=0, max_d=64, threads=0)
    for left, right in pairs:
        result = matcher.compute(left, right)   # what vorex.disparity gives

threads=0 (also disparity's) spreads the cost term over the machine's cores;
the maps are the same for any count.

vorex.write_map(path, result) writes a result's map as the tool writes it,
vorex.write_colour(path, result) its colour-mapped picture.

With the pair's camera (vorex.read_calib(path), or vorex.Camera(focal=...,
baseline=...)), vorex.depth(result, camera) gives its depth,
vorex.write_depth and vorex.write_cloud write the depth map and the points.

`python3 -m vorex.batch MANIFEST` computes many pairs in parallel (see
vorex.batch).
"""

import operator
import os
import warnings
from dataclasses import dataclass, field

import numpy as np

from . import _vorex

__all__ = ["MAX_THREADS", "PRESETS", "Matcher", "Result", "default_settings", "disparity",
           "read_image", "suggest_range",
           "write_colour", "write_image", "write_map", "sixteen_bit_problem"]
__all__ += ["Camera", "read_calib", "depth", "write_depth", "write_cloud"]

# The library's settings table, in the order the tool lists the settings:
# keyword of disparity() -> the setting's name in the tool's messages, its
# kind ("int", "float", "term") and an int's limits (so that a value beyond
# a C int is refused with the library's own words).
_TABLE = _vorex.settings_table()
_NAMES = {row["keyword"]: row["name"] for row in _TABLE}
_KINDS = {row["keyword"]: row["kind"] for row in _TABLE}
_LIMITS = {row["name"]: (row["lo"], row["hi"]) for row in _TABLE if row["kind"] == "int"}


@dataclass(repr=False)
class Result:
    """One pair's maps, H x W each, and how the optimisation went."""

    disparity: np.ndarray   # float32: the optimised disparity before rounding, clamped to the range
    rounded: np.ndarray     # int32: rounded half away from zero and clamped
    map8: np.ndarray        # uint8: the map the tool writes, min_d as 0 and max_d as 255
    unsmoothed: np.ndarray  # uint8: the bounds' middle (cost: the winner before the
                            # left-right check), scaled like map8 (duh_disp.tiff)
    confidence: np.ndarray  # uint8: bounds: 255 where they meet, 0 where they span the range;
                            # cost: 0 where the left-right check failed, else how distinct the best is
    lbfgs_status: int       # liblbfgs's code: 0 converged, -997 the iteration limit, ...
                            # (0 with the cost term, which does not optimise)
    nbr_verts: int          # vertices of the bilateral grid
    min_d: int              # the range searched, given or suggested
    max_d: int
    settings: dict          # every setting used, by its keyword
    report: list = field(default_factory=list)    # the progress lines the tool prints
    warnings: list = field(default_factory=list)  # also issued as RuntimeWarnings

    def __repr__(self):
        h, w = self.disparity.shape
        return (f"<vorex.Result {w} x {h}, disparities {self.min_d}..{self.max_d}, "
                f"{self.nbr_verts} vertices, L-BFGS status {self.lbfgs_status}>")


PRESETS = _vorex.PRESETS  # the library's names, in its order


def default_settings(preset=None):
    """The settings used when none are given (those of the command line's
    argument mode), or those of a named preset, by keyword (PRESETS:
    {presets}). min_d and max_d come from suggest_range, and hash_size None
    sizes the table to the pair."""
    if preset is not None and (not isinstance(preset, str) or preset not in PRESETS):
        raise ValueError(f"preset: {preset!r} is not one of {', '.join(PRESETS)}")
    settings = _vorex.default_settings(preset or "")
    settings["hash_size"] = None
    return settings


def _rgb(image, what):
    """A C-contiguous H x W x 3 uint8 array, or ValueError."""
    a = np.asarray(image)
    if a.dtype != np.uint8:
        raise ValueError(f"{what}: expected uint8 values 0..255, got {a.dtype} "
                         "(scale floats in 0..1 with (a * 255).round().astype(np.uint8))")
    if a.ndim != 3 or a.shape[2] != 3:
        raise ValueError(f"{what}: expected an H x W x 3 RGB array, got shape {a.shape} "
                         "(PIL: image.convert('RGB'); drop an alpha channel with a[..., :3])")
    return np.ascontiguousarray(a)


def _is_bool(value):
    return isinstance(value, (bool, np.bool_))


def _flag(name, value):
    """A bool parameter: True or False (numpy's too), never a truthy stand-in
    such as "no" or 1."""
    if not _is_bool(value):
        raise ValueError(f"{name}: {value!r} is not True or False")
    return bool(value)


def _int_setting(key, value):
    name = _NAMES[key]
    if _is_bool(value):  # an int to Python, but never meant as one here
        raise ValueError(f"{name}: {value!r} is not an integer")
    try:
        number = operator.index(value)
    except TypeError:
        raise ValueError(f"{name}: {value!r} is not an integer") from None
    lo, hi = _LIMITS[name]
    if not -2**31 <= number < 2**31:
        raise ValueError(f"{name}: {number} is outside {lo}..{hi}")
    return number


def _data_term(value):
    if value not in _vorex.DATA_TERMS:
        raise ValueError(f"data_term: {value!r} is neither "
                         + " nor ".join(repr(t) for t in _vorex.DATA_TERMS))
    return value


def _float_setting(key, value):
    if _is_bool(value):
        raise ValueError(f"{_NAMES[key]}: {value!r} is not a number")
    try:
        return float(value)
    except (TypeError, ValueError):
        raise ValueError(f"{_NAMES[key]}: {value!r} is not a number") from None
    except OverflowError:  # an integer beyond any float, such as 10**400
        raise ValueError(f"{_NAMES[key]}: must be a finite number of at least 0") from None


def suggest_range(left, right, *, bgr=False):
    """(min_d, max_d) for a pair: nearly all of its scene's disparities, from
    a reduced copy of the pair. ValueError when the pair looks unrectified
    or has no confident matches."""
    return tuple(_vorex.suggest_range(_rgb(left, "left"), _rgb(right, "right"),
                                      _flag("bgr", bgr)))


def _threads(value):
    """A count of threads: 0 for the machine's cores, else 1..MAX_THREADS."""
    if _is_bool(value):
        raise ValueError(f"threads: {value!r} is not an integer")
    try:
        number = operator.index(value)
    except TypeError:
        raise ValueError(f"threads: {value!r} is not an integer") from None
    if not 0 <= number <= MAX_THREADS:
        raise ValueError(f"threads: {number} is outside 0..{MAX_THREADS} (0: as many as the "
                         "machine has cores)")
    return number


MAX_THREADS = _vorex.MAX_THREADS  # the most threads a computation takes


def _checked_settings(given, preset, min_d, max_d):
    """The settings of disparity()'s keywords, checked: every setting by its
    keyword, min_d and max_d both None (suggested for each pair) or both
    given, hash_size None (sized to each pair) or given."""
    if (min_d is None) != (max_d is None):
        raise ValueError("min_d1, max_d1: give both or neither (neither: the suggested range)")
    settings = default_settings(preset)
    settings.update({key: value for key, value in given.items() if value is not None})
    for key, value in settings.items():
        if _KINDS[key] == "float":
            settings[key] = _float_setting(key, value)
        elif _KINDS[key] == "term":
            settings[key] = _data_term(value)
        elif value is not None:
            settings[key] = _int_setting(key, value)
    if min_d is not None:
        settings["min_d"] = _int_setting("min_d", min_d)
        settings["max_d"] = _int_setting("max_d", max_d)
    return settings


class Matcher:
    """Computes pair after pair with the same settings, keeping the memory it
    works in (and that the arrays are converted into) from one pair to the
    next, so that a pair no larger than those before it takes no fresh
    memory: the frames of a video, a folder of pairs.

        matcher = vorex.Matcher(min_d=0, max_d=64)
        for left, right in pairs:
            result = matcher.compute(left, right)

    The settings are vorex.disparity's, checked here (ValueError as
    disparity raises it): min_d and max_d None take each pair's suggested
    range, hash_size None sizes the table to each pair. threads: the cost
    term's, 0 for as many as the machine has cores, else 1..MAX_THREADS; the
    bounds term uses one. The maps are the same for any count, and the same
    as disparity's.

    A Matcher computes one pair at a time: threads that share one wait for
    each other (give each thread its own to compute side by side). It holds
    about as much memory as its largest pair took; del frees it.
    """

    def __init__(self, min_d=None, max_d=None, *, spatial=None, range_rate=None, radius=None,
                 lam=None, iterations=None, epsilon=None, hash_size=None, data_term=None,
                 median_passes=None, preset=None, threads=0, _core=None):
        arguments = dict(locals())  # the settings' keywords are the table's
        given = {key: arguments[key] for key in _NAMES if key not in ("min_d", "max_d")}
        self._settings = _checked_settings(given, preset, min_d, max_d)
        _vorex.check_settings(self.settings)
        self._core = _core if _core is not None else _vorex.Matcher(_threads(threads))

    @property
    def settings(self):
        """Every setting by its keyword; min_d, max_d and hash_size None
        where each pair decides them."""
        return dict({"min_d": None, "max_d": None}, **self._settings)

    @property
    def threads(self):
        """The count of threads it uses (0 given: the machine's cores)."""
        return self._core.threads

    def with_settings(self, min_d=None, max_d=None, **settings):
        """A Matcher of other settings, given as to Matcher() (those not
        given are the defaults, or the preset's, not this one's), that shares
        this one's threads and memory: the two compute one pair at a time
        between them."""
        if "threads" in settings or "_core" in settings:
            raise TypeError("with_settings: the threads are this matcher's")
        return Matcher(min_d, max_d, _core=self._core, **settings)

    def compute(self, left, right, *, bgr=False):
        """The disparity map of `left` as vorex.disparity gives it for the
        same settings: a Result. left, right and bgr as for disparity;
        ValueError, MemoryError, RuntimeError and Ctrl-C as there."""
        return self._compute(left, right, bgr, stacklevel=3)

    def _compute(self, left, right, bgr, stacklevel):
        bgr = _flag("bgr", bgr)
        left = _rgb(left, "left")
        right = _rgb(right, "right")
        settings = dict(self._settings)
        min_d, max_d = settings.pop("min_d", None), settings.pop("max_d", None)
        if min_d is None:
            min_d, max_d = suggest_range(left, right, bgr=bgr)
        out = self._core.compute(left, right, bgr, dict(settings, min_d=min_d, max_d=max_d))
        for line in out["warnings"]:
            warnings.warn(line, RuntimeWarning, stacklevel=stacklevel)
        return Result(disparity=out["disparity"], rounded=out["rounded"], map8=out["map8"],
                      unsmoothed=out["unsmoothed"], confidence=out["confidence"],
                      lbfgs_status=out["lbfgs_status"], nbr_verts=out["nbr_verts"],
                      min_d=min_d, max_d=max_d,
                      settings=dict(settings, min_d=min_d, max_d=max_d,
                                    hash_size=out["hash_table_size"]),
                      report=out["report"], warnings=out["warnings"])

    def __repr__(self):
        return f"<vorex.Matcher {self.threads} threads, {self.settings}>"


def disparity(left, right, min_d=None, max_d=None, *, spatial=None, range_rate=None,
              radius=None, lam=None, iterations=None, epsilon=None, hash_size=None,
              data_term=None, median_passes=None, preset=None, bgr=False, threads=0):
    """The disparity map of `left` (the left view): a scene point at column x
    of left is at column x - d of right.

    left, right  H x W x 3 uint8 arrays in RGB order (PIL, matplotlib on
                 8-bit files); bgr=True takes OpenCV's order.
    min_d, max_d the disparities searched; both None: suggest_range's.
    spatial ... median_passes  the tool's settings (see the module's help);
                 None: default_settings(preset)'s.
    preset       a name from PRESETS ({presets}):
                 the settings not given are the preset's.
    threads      the cost term's threads: 0 for as many as the machine has
                 cores, else 1..MAX_THREADS (the map is the same for any).

    Returns a Result. Warnings of the run become RuntimeWarnings. ValueError
    for a bad argument (a radius other than 0, 2, 4, 7, 12 among them),
    MemoryError when memory runs out, RuntimeError when the optimisation
    breaks down. Ctrl-C stops the computation within a fraction of a second
    and raises KeyboardInterrupt. For pair after pair, a Matcher keeps its
    memory from one to the next.
    """
    arguments = dict(locals())
    given = {key: arguments[key] for key in _NAMES}
    bgr = _flag("bgr", bgr)
    left = _rgb(left, "left")
    right = _rgb(right, "right")
    matcher = Matcher(preset=preset, threads=threads, **given)
    return matcher._compute(left, right, bgr, stacklevel=3)


def read_image(path):
    """An image file as an H x W x 3 uint8 RGB array, read as the tool reads
    it (TIFF, PNG or JPEG by the extension). OSError when it cannot be read,
    ValueError for an extension the tool does not know or a name holding a
    zero byte."""
    return _vorex.read_image(os.fsdecode(path))


def write_image(path, image):
    """Writes an H x W grey or H x W x 3 RGB uint8 array as the tool writes
    its files (format by the extension; JPEG at quality 85). OSError when it
    cannot be written (a partly written file is removed), ValueError for a
    name holding a zero byte."""
    a = np.asarray(image)
    if a.dtype != np.uint8:
        raise ValueError(f"{path}: expected uint8 values 0..255, got {a.dtype}")
    _vorex.write_image(os.fsdecode(path), np.ascontiguousarray(a))


def sixteen_bit_problem(min_d, max_d, what="the range"):
    """Why a 16-bit map (write_map's sixteen_bit) cannot hold a run of
    min_d..max_d, or None when it can; `what` names the range in the message."""
    lo, hi = min(min_d, max_d), max(min_d, max_d)
    if lo < 0 or hi > 255:
        return (f"a 16-bit map holds disparities 0 to 255 only, and {what} is "
                f"{min_d}..{max_d}; give min_d and max_d within 0..255, or write a .pfm map "
                "instead")
    return None


def write_map(path, result, sixteen_bit=False):
    """Writes a Result's map to `path` byte for byte as the tool writes it for
    the same run under the same name (vorex LEFT RIGHT -o path): {floats} the
    float disparities; {images} the 8-bit map (min_d as
    0, max_d as 255); .png with sixteen_bit disparity x 256 as 16-bit grey.
    The 8-bit and 16-bit maps carry their range and settings, so vorex_eval
    reads them back without being told the range. The file appears whole or
    not at all. ValueError for a name or a range the format cannot take,
    OSError when the file cannot be written."""
    if not isinstance(result, Result):
        raise TypeError(f"write_map: expected a vorex.Result, got {type(result).__name__}")
    name = os.fsdecode(path)
    sixteen_bit = _flag("sixteen_bit", sixteen_bit)
    s = result.settings
    if sixteen_bit and _vorex.map_kind(name, True) is not None:
        problem = sixteen_bit_problem(result.min_d, result.max_d)
        if problem:
            raise ValueError(f"{name}: {problem}")
    _vorex.write_map(name, sixteen_bit, np.ascontiguousarray(result.rounded, np.int32),
                     np.ascontiguousarray(result.disparity, np.float32),
                     dict(s, min_d=result.min_d, max_d=result.max_d))


def write_colour(path, result, lo=None, hi=None):
    """Writes a PNG picture of a disparity map: the map through the viridis
    colour map, lo in dark blue to hi in yellow, with a scale bar and its
    values at the right; values that are not finite are black. `result` is a
    Result (lo, hi default to its range) or an H x W array of disparities (lo,
    hi default to its finite values' extent). ValueError for a name not
    ending in .png or an unusable array or range, OSError when the file
    cannot be written."""
    name = os.fsdecode(path)
    if isinstance(result, Result):
        disparity = result.disparity
        extent = (min(result.min_d, result.max_d), max(result.min_d, result.max_d))
    else:
        disparity = np.asarray(result)
        if disparity.dtype.kind not in "biuf":
            raise ValueError(f"{name}: expected an array of numbers, got {disparity.dtype}")
        finite = disparity[np.isfinite(disparity)]
        extent = (float(finite.min()), float(finite.max())) if finite.size else (0.0, 0.0)
    lo = extent[0] if lo is None else lo
    hi = extent[1] if hi is None else hi
    ends = []
    for what, value in (("lo", lo), ("hi", hi)):
        if _is_bool(value):
            raise ValueError(f"{name}: {what}: {value!r} is not a number")
        try:
            ends.append(float(value))
        except (TypeError, ValueError, OverflowError):
            raise ValueError(f"{name}: {what}: {value!r} is not a number") from None
        if not np.isfinite(ends[-1]):
            raise ValueError(f"{name}: {what}: must be a finite number")
    if ends[0] > ends[1]:
        raise ValueError(f"{name}: lo ({ends[0]:g}) is above hi ({ends[1]:g})")
    _vorex.write_colour(name, np.ascontiguousarray(disparity, np.float32), *ends)


@dataclass
class Camera:
    """A rectified pair's camera: a disparity d is at depth
    Z = baseline * focal / (d + doffs), in the baseline's unit.

    focal     focal length in pixels (the same across and down)
    baseline  distance between the cameras, above 0
    doffs     image 2's principal point's column minus image 1's (default 0)
    cx, cy    image 1's principal point in pixels from the top-left pixel's
              centre; None: the pair's middle
    width, height  the size these numbers are for; None: any pair's. A pair
              of another size scales them (as vorex --calib does)
    ndisp, vmin, vmax  the disparity range a calibration file gives, None
              when it gives none (range() turns them into a search range)
    """

    focal: float
    baseline: float
    doffs: float = 0.0
    cx: float = None
    cy: float = None
    width: int = None
    height: int = None
    ndisp: int = None
    vmin: float = None
    vmax: float = None

    def for_pair(self, width, height):
        """The camera for a width x height pair: checked, and scaled when it
        was made for another size (focal, centre, doffs and the range with
        it). ValueError when it cannot serve, such as a pair whose sides were
        scaled by different ratios."""
        return Camera(**_vorex.camera_for_pair(_camera_dict(self), int(width), int(height))[0])

    def range(self):
        """(min_d, max_d) the camera gives at its own size (for a pair:
        camera.for_pair(w, h).range()): 0..ndisp - 1, else vmin..vmax
        outward to whole disparities; None when it gives neither."""
        size = (self.width, self.height) if self.width and self.height else (1, 1)
        return _vorex.camera_for_pair(_camera_dict(self), *size)[1]


def _camera_dict(camera):
    if isinstance(camera, dict):
        camera = Camera(**camera)
    if not isinstance(camera, Camera):
        raise TypeError(f"camera: expected a vorex.Camera or a dict of its fields, got "
                        f"{type(camera).__name__}")
    out = {}
    for key in ("focal", "baseline", "doffs", "cx", "cy", "vmin", "vmax"):
        value = getattr(camera, key)
        if value is not None:
            try:
                value = float(value)
            except (TypeError, ValueError, OverflowError):
                raise ValueError(f"camera: {key}: {value!r} is not a number") from None
        out[key] = value
    for key in ("width", "height", "ndisp"):
        value = getattr(camera, key)
        if value is not None:
            try:
                value = operator.index(value)
            except TypeError:
                raise ValueError(f"camera: {key}: {value!r} is not an integer") from None
            if not 0 < value < 2**31:
                raise ValueError(f"camera: {key}: {value} is outside 1..2147483647")
        out[key] = value
    return out


def read_calib(path):
    """The camera of a calibration file (cam0=[f 0 cx; 0 f cy; 0 0 1], cam1,
    doffs, baseline, width, height, ndisp, vmin, vmax) as a Camera. ValueError
    for a file that is not one or a camera that is not a rectified pair (the
    reason in the message), OSError when it cannot be read."""
    return Camera(**_vorex.read_calib(os.fsdecode(path)))


def _disparity_of(result):
    if isinstance(result, Result):
        return np.ascontiguousarray(result.disparity, np.float32)
    a = np.asarray(result)
    if a.dtype.kind not in "biuf" or a.ndim != 2:
        raise ValueError(f"expected a vorex.Result or an H x W array of disparities, got "
                         f"{a.dtype} of shape {a.shape}")
    return np.ascontiguousarray(a, np.float32)


def depth(result, camera):
    """The depth of each pixel of a Result (or an H x W array of
    disparities), Z = baseline * focal / (d + doffs) in the baseline's unit,
    float32 with NaN where the disparity is not finite or d + doffs <= 0. The
    camera (a Camera or a dict of its fields) is scaled to the map's size
    when it was made for another."""
    return _vorex.depth(_disparity_of(result), _camera_dict(camera))


def write_depth(path, result, camera):
    """Writes depth(result, camera) whole or not at all: .pfm with infinity
    where it is unknown, .npy (numpy.load) with NaN (DEPTH_EXTENSIONS of the
    compiled module). ValueError for another name, OSError when the file
    cannot be written."""
    _vorex.write_depth(os.fsdecode(path), _camera_dict(camera), _disparity_of(result))


def write_cloud(path, result, left, camera, min_confidence=0, *, bgr=False, confidence=None):
    """Writes the points of a Result as a binary little-endian PLY file
    (float x, y, z; uchar red, green, blue from `left`, the pair's left
    image, H x W x 3 uint8; uchar confidence 0..255, the result's), in
    image 1's camera frame (x right, y down, z forward) and the baseline's
    unit. Pixels without a finite depth are left out, and those whose
    confidence is below min_confidence. `result` may be an H x W array of
    disparities, with `confidence` an H x W uint8 array (None: 255 for
    every pixel). ValueError for a name not ending in .ply or arrays that
    do not fit, OSError when the file cannot be written."""
    disparity = _disparity_of(result)
    if confidence is None:
        confidence = result.confidence if isinstance(result, Result) else \
            np.full(disparity.shape, 255, np.uint8)
    conf = np.asarray(confidence)
    if conf.dtype != np.uint8:
        raise ValueError(f"confidence: expected uint8 values 0..255, got {conf.dtype}")
    try:
        min_confidence = operator.index(min_confidence)
    except TypeError:
        raise ValueError(f"min_confidence: {min_confidence!r} is not an integer") from None
    if not 0 <= min_confidence <= 255:
        raise ValueError(f"min_confidence: {min_confidence} is outside 0..255")
    _vorex.write_cloud(os.fsdecode(path), _camera_dict(camera), disparity, _rgb(left, "left"),
                       bool(bgr), np.ascontiguousarray(conf), min_confidence)


def _named(extensions):
    """Extensions as the docs name them: ".png, .tif", in small letters."""
    return ", ".join("." + e for e in extensions if e.islower())


# The lists in the docs come from the library's tables, as the messages do
# (python -OO leaves no docs to fill).
if write_map.__doc__:
    _PRESETS_NAMED = ", ".join(f'"{p}"' for p in PRESETS)
    default_settings.__doc__ = default_settings.__doc__.format(presets=_PRESETS_NAMED)
    disparity.__doc__ = disparity.__doc__.format(presets=_PRESETS_NAMED)
    write_map.__doc__ = write_map.__doc__.format(floats=_named(_vorex.DATA_EXTENSIONS["pfm"]),
                                                  images=_vorex.IMAGE_NAMES)
