"""Shared pieces of the benchmark driver and the settings search.

Cases (image pairs with a known truth), the semi-global matcher run the same
way every time, the tool run in a scratch directory, and the evaluation
program's figures read back. Only the standard library, numpy and cv2.
"""
import json
import math
import os
import re
import shutil
import statistics
import subprocess
import time

import numpy as np

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ALOE = os.path.normpath(os.path.join(REPO, "..", "shared", "data", "aloe"))
SCENES = os.path.normpath(os.path.join(REPO, "..", "shared", "data", "scenes"))
SETTINGS_FILE = os.path.join(REPO, "bench", "settings.json")
FIGURES = ["pixels", "invalid", "bad-0.5", "bad-1.0", "bad-2.0", "bad-4.0", "mae", "rms"]


# --------------------------------------------------------------------------
# PFM


def write_pfm(path, arr):
    """Greyscale PFM, little-endian, bottom row first."""
    arr = np.asarray(arr, dtype="<f4")
    h, w = arr.shape
    with open(path, "wb") as f:
        f.write(b"Pf\n%d %d\n-1\n" % (w, h))
        f.write(np.ascontiguousarray(arr[::-1]).tobytes())


# --------------------------------------------------------------------------
# Cases


def _downsample_truth(gt, factor):
    """Mean of each factor x factor block of a full-size 8-bit truth (0 =
    unknown), divided by factor; a block with any unknown pixel is unknown."""
    h, w = gt.shape[0] // factor, gt.shape[1] // factor
    blocks = gt[: h * factor, : w * factor].astype(np.float64)
    blocks = blocks.reshape(h, factor, w, factor).transpose(0, 2, 1, 3).reshape(h, w, -1)
    known = (blocks > 0).all(axis=2)
    out = np.full((h, w), np.inf, dtype=np.float32)
    out[known] = (blocks[known].mean(axis=1) / factor).astype(np.float32)
    return out


def _range_with_margin(truth, margin):
    known = truth[np.isfinite(truth)]
    return int(math.floor(known.min())) - margin, int(math.ceil(known.max())) + margin


def prepare_aloe(workdir, size):
    """The aloe pair at 'quarter', 'half' or 'full' size as PNG files, its
    truth as PFM (infinity unknown) and the searched range: the truth's known
    range plus a small margin. Half and quarter size are area averages of the
    pair cropped to a multiple of 4 (1280 x 1108), the truth the mean of each
    block whose pixels are all known, divided by the factor."""
    import cv2

    factor = {"quarter": 4, "half": 2, "full": 1}[size]
    d = os.path.join(workdir, "aloe-" + size)
    os.makedirs(d, exist_ok=True)
    left = cv2.imread(os.path.join(ALOE, "aloeL.jpg"), cv2.IMREAD_COLOR)
    right = cv2.imread(os.path.join(ALOE, "aloeR.jpg"), cv2.IMREAD_COLOR)
    gt = cv2.imread(os.path.join(ALOE, "aloeGT.png"), cv2.IMREAD_GRAYSCALE)
    if factor > 1:
        h, w = (gt.shape[0] // 4) * 4, (gt.shape[1] // 4) * 4
        size_wh = (w // factor, h // factor)
        left = cv2.resize(left[:h, :w], size_wh, interpolation=cv2.INTER_AREA)
        right = cv2.resize(right[:h, :w], size_wh, interpolation=cv2.INTER_AREA)
        truth = _downsample_truth(gt[:h, :w], factor)
    else:
        truth = np.where(gt > 0, gt.astype(np.float32), np.float32(np.inf))
    cv2.imwrite(os.path.join(d, "left.png"), left)
    cv2.imwrite(os.path.join(d, "right.png"), right)
    write_pfm(os.path.join(d, "truth.pfm"), truth)
    lo, hi = _range_with_margin(truth, {4: 2, 2: 3, 1: 4}[factor])
    return {"name": "aloe-" + size, "dir": d, "width": left.shape[1], "height": left.shape[0],
            "min_d": lo, "max_d": hi}


def prepare_scene(workdir, name):
    """One of the scenes with a known truth (tsukuba, teddy, cones) as it is
    shipped: PNG files and the truth as PFM (infinity unknown); the searched
    range is the truth's known range plus a margin of 2."""
    d = os.path.join(workdir, name)
    os.makedirs(d, exist_ok=True)
    for f in ("left.png", "right.png", "truth.pfm"):
        shutil.copyfile(os.path.join(SCENES, name, f), os.path.join(d, f))
    with open(os.path.join(SCENES, name, "meta.json")) as f:
        meta = json.load(f)
    width, height = meta["size"]
    lo, hi = meta["truth_range"]
    return {"name": name, "dir": d, "width": width, "height": height,
            "min_d": int(math.floor(lo)) - 2, "max_d": int(math.ceil(hi)) + 2}


def _texture(rng, h, w, base):
    """Colour texture around a base colour: noise at three scales, so that
    patches of every size the matchers use see structure, while each object
    keeps a colour of its own as real objects do."""
    import cv2

    img = np.zeros((h, w, 3), np.float64)
    for cell, weight in ((1, 0.35), (4, 0.4), (16, 0.25)):
        small = rng.uniform(0, 255, ((h + cell - 1) // cell + 1, (w + cell - 1) // cell + 1, 3))
        big = cv2.resize(small, ((small.shape[1]) * cell, (small.shape[0]) * cell),
                         interpolation=cv2.INTER_LINEAR)[:h, :w]
        img += weight * big
    return np.asarray(base, np.float64) + 0.6 * (img - 127.5)


def prepare_generated(workdir, name="generated", disparities=(10, 25, 40, 58), size=(1152, 864),
                      seed=20240611):
    """A generated 1152 x 864 pair (about one megapixel) with exact integer
    disparities: a textured background at disparity 10 and three fronto-
    parallel shapes at 25, 40 and 58, each with its own colour and texture. Image 2 is
    rendered from the same layers shifted by their disparities, front layers
    hiding back ones; pixels of image 1 that image 2 does not see (occluded, or
    shifted out of the frame) are unknown in the truth. Both images get
    independent noise (sigma 2). Searched range 4..67 (64 disparities)."""
    import cv2

    d = os.path.join(workdir, name)
    os.makedirs(d, exist_ok=True)
    w, h = size
    sx, sy = w / 1152.0, h / 864.0
    pad = max(80, max(disparities) + 1)
    rng = np.random.default_rng(seed)
    yy, xx = np.mgrid[0:h, 0:w + pad]
    d0, d1, d2, d3 = disparities
    layers = [  # (disparity, mask over image-1 columns 0..w+pad-1)
        (d0, np.ones((h, w + pad), bool)),
        (d1, (np.abs(xx - 300 * sx) < 180 * sx) & (np.abs(yy - 300 * sy) < 200 * sy)),
        (d2, (xx - 750 * sx) ** 2 + ((yy - 450 * sy) * sx / sy) ** 2 < (210 * sx) ** 2),
        (d3, (np.abs(xx - 520 * sx) < 90 * sx) & (np.abs(yy - 650 * sy) < 150 * sy)),
    ]
    bases = [(120, 140, 150), (60, 90, 190), (200, 120, 70), (110, 200, 90)]  # BGR
    textures = [_texture(rng, h, w + pad, base) for base in bases]
    left = np.zeros((h, w, 3))
    right = np.zeros((h, w, 3))
    truth = np.zeros((h, w), np.float32)
    owner_left = np.zeros((h, w), int)
    owner_right = np.zeros((h, w), int)
    for k, (disp, mask) in enumerate(layers):  # back to front
        m = mask[:, :w]
        left[m] = textures[k][:, :w][m]
        truth[m] = disp
        owner_left[m] = k
        # image 2 column x shows image-1 column x + disp of this layer
        mr = mask[:, disp:disp + w]
        right[mr] = textures[k][:, disp:disp + w][mr]
        owner_right[mr] = k
    xs = np.arange(w)[None, :] - truth.astype(int)
    visible = xs >= 0
    rows = np.repeat(np.arange(h)[:, None], w, axis=1)
    seen = np.zeros((h, w), bool)
    seen[visible] = owner_right[rows[visible], xs[visible]] == owner_left[visible]
    truth[~seen] = np.inf
    left = np.clip(left + rng.normal(0, 2, left.shape), 0, 255).astype(np.uint8)
    right = np.clip(right + rng.normal(0, 2, right.shape), 0, 255).astype(np.uint8)
    cv2.imwrite(os.path.join(d, "left.png"), left)
    cv2.imwrite(os.path.join(d, "right.png"), right)
    write_pfm(os.path.join(d, "truth.pfm"), truth)
    return {"name": name, "dir": d, "width": w, "height": h,
            "min_d": min(disparities) - 6, "max_d": max(disparities) + 9}


# --------------------------------------------------------------------------
# The scenes with known disparities (../shared/data/scenes and aloe halved)

SCENES = os.path.normpath(os.path.join(REPO, "..", "shared", "data", "scenes"))
SCENE_NAMES = ["tsukuba", "teddy", "cones", "aloe-half"]


def read_pfm(path):
    """A grey PFM file as float32, top row first (infinity stays infinity)."""
    with open(path, "rb") as f:
        data = f.read()
    magic, size, scale, pixels = data.split(b"\n", 3)
    width, height = (int(v) for v in size.split())
    dtype = "<f4" if float(scale) < 0 else ">f4"
    return np.frombuffer(pixels, dtype=dtype).reshape(height, width)[::-1].astype(np.float32)


def prepare_scene(workdir, name):
    """A scene as a case: tsukuba, teddy, cones and aloe-full as given, aloe-half the
    aloe pair halved with cv2.resize (INTER_AREA) and its truth halved the
    same way and divided by 2 (unknown where any pixel of the 2 x 2 block is).
    The searched range is the truth's known range, rounded outwards."""
    import cv2

    d = os.path.join(workdir, name)
    os.makedirs(d, exist_ok=True)
    if name == "aloe-full":
        left = cv2.imread(os.path.join(ALOE, "aloeL.jpg"), cv2.IMREAD_COLOR)
        right = cv2.imread(os.path.join(ALOE, "aloeR.jpg"), cv2.IMREAD_COLOR)
        gt = cv2.imread(os.path.join(ALOE, "aloeGT.png"), cv2.IMREAD_GRAYSCALE)
        truth = np.where(gt > 0, gt.astype(np.float32), np.float32(np.inf))
    elif name == "aloe-half":
        left = cv2.imread(os.path.join(ALOE, "aloeL.jpg"), cv2.IMREAD_COLOR)
        right = cv2.imread(os.path.join(ALOE, "aloeR.jpg"), cv2.IMREAD_COLOR)
        gt = cv2.imread(os.path.join(ALOE, "aloeGT.png"), cv2.IMREAD_GRAYSCALE)
        size = (gt.shape[1] // 2, gt.shape[0] // 2)
        left = cv2.resize(left, size, interpolation=cv2.INTER_AREA)
        right = cv2.resize(right, size, interpolation=cv2.INTER_AREA)
        truth = cv2.resize(gt.astype(np.float32), size, interpolation=cv2.INTER_AREA) / 2
        unknown = cv2.resize((gt == 0).astype(np.float32), size, interpolation=cv2.INTER_AREA)
        truth[unknown > 0] = np.inf
    else:
        src = os.path.join(SCENES, name)
        left = cv2.imread(os.path.join(src, "left.png"), cv2.IMREAD_COLOR)
        right = cv2.imread(os.path.join(src, "right.png"), cv2.IMREAD_COLOR)
        truth = read_pfm(os.path.join(src, "truth.pfm"))
    cv2.imwrite(os.path.join(d, "left.png"), left)
    cv2.imwrite(os.path.join(d, "right.png"), right)
    write_pfm(os.path.join(d, "truth.pfm"), truth)
    known = truth[np.isfinite(truth)]
    return {"name": name, "dir": d, "width": left.shape[1], "height": left.shape[0],
            "min_d": int(math.floor(known.min())), "max_d": int(math.ceil(known.max()))}


def bad_percent(disp, truth, threshold=2.0):
    """Share of the pixels with known truth that are more than `threshold`
    off, in per cent."""
    known = np.isfinite(truth)
    return 100.0 * float((np.abs(disp[known] - truth[known]) > threshold).mean())


def _timed(cmd, cwd=None):
    """Wall time, peak resident set size (bytes) and standard output of a
    whole process."""
    start = time.perf_counter()
    p = subprocess.run(["/usr/bin/time", "-v"] + cmd, cwd=cwd, capture_output=True, text=True)
    elapsed = time.perf_counter() - start
    if p.returncode != 0:
        raise RuntimeError("%s failed: %s" % (cmd[0], p.stderr.strip()[-500:]))
    m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", p.stderr)
    return elapsed, int(m.group(1)) * 1024 if m else None, p.stdout


def run_tool_args(tool_exe, case, options, out_pfm):
    """The tool in its argument mode on the case's pair with the truth's
    range, writing a float map: whole-process wall time, peak memory and
    standard output."""
    cmd = [tool_exe, os.path.join(case["dir"], "left.png"), os.path.join(case["dir"], "right.png"),
           "-o", out_pfm, "--min-d", str(case["min_d"]), "--max-d", str(case["max_d"]),
           "--quiet", "--diagnostics", os.path.dirname(out_pfm)] + list(options)
    return _timed(cmd)


def run_sgbm_process(case, block, mode, out_pfm, pad=False):
    """The semi-global matcher as a whole process of its own (interpreter,
    library, reading, matching, writing the filled map): wall time and peak
    memory. mode "sgbm" or "3way"; pad: both images widened on the left by
    numDisparities columns (border repeated) so that the left strip is
    matched too, then cut back. Its standard output is the time of the
    compute() call alone, in seconds."""
    cmd = ["/usr/bin/python3", os.path.abspath(__file__), "sgbm",
           os.path.join(case["dir"], "left.png"), os.path.join(case["dir"], "right.png"),
           out_pfm, str(case["min_d"]), str(case["max_d"]), str(block), mode,
           "pad" if pad else "nopad"]
    return _timed(cmd)


def _sgbm_main(argv):
    import cv2

    cv2.setNumThreads(1)
    left_path, right_path, out, min_d, max_d, block, mode, pad = argv
    min_d, max_d, block = int(min_d), int(max_d), int(block)
    left = cv2.imread(left_path, cv2.IMREAD_COLOR)
    right = cv2.imread(right_path, cv2.IMREAD_COLOR)
    params = sgbm_params(min_d, max_d, block)
    if mode == "3way":
        params["mode"] = cv2.STEREO_SGBM_MODE_SGBM_3WAY
    margin = params["numDisparities"] + max(min_d, 0) if pad == "pad" else 0
    if margin:
        left = cv2.copyMakeBorder(left, 0, 0, margin, 0, cv2.BORDER_REPLICATE)
        right = cv2.copyMakeBorder(right, 0, 0, margin, 0, cv2.BORDER_REPLICATE)
    matcher = cv2.StereoSGBM_create(**params)
    start = time.perf_counter()
    raw = matcher.compute(left, right)[:, margin:]
    print("%.6f" % (time.perf_counter() - start))
    valid = raw >= min_d * 16
    write_pfm(out, fill_invalid_rows(raw.astype(np.float32) / 16.0, valid))


# --------------------------------------------------------------------------
# Evaluation


def evaluate(eval_exe, map_path, truth_path, extra=(), images=True):
    args = [eval_exe] + list(extra) + ([] if images else ["--no-images"]) + [map_path, truth_path]
    out = subprocess.run(args, check=True, capture_output=True, text=True).stdout
    figures = {}
    for line in out.splitlines():
        name, value = line.split()
        figures[name] = float(value)
    return figures


# --------------------------------------------------------------------------
# The semi-global matcher


def sgbm_params(min_d, max_d, block):
    num = ((max_d - min_d + 1 + 15) // 16) * 16
    return dict(minDisparity=min_d, numDisparities=num, blockSize=block, P1=8 * 3 * block * block,
                P2=32 * 3 * block * block, uniquenessRatio=10, speckleWindowSize=100,
                speckleRange=2)


def fill_invalid_rows(disp, valid):
    """Each invalid pixel takes the value of the nearest valid pixel on its row
    (the smaller of the two on a tie); a row with none keeps its values."""
    h, w = disp.shape
    out = disp.copy()
    idx = np.arange(w)
    for y in range(h):
        v = valid[y]
        if v.all() or not v.any():
            continue
        vi = idx[v]
        pos = np.searchsorted(vi, idx)
        left_i = vi[np.clip(pos - 1, 0, len(vi) - 1)]
        right_i = vi[np.clip(pos, 0, len(vi) - 1)]
        dl = np.where(pos > 0, idx - left_i, np.iinfo(np.int64).max)
        dr = np.where(pos < len(vi), right_i - idx, np.iinfo(np.int64).max)
        vl, vr = disp[y, left_i], disp[y, right_i]
        pick = np.where(dl < dr, vl, np.where(dr < dl, vr, np.minimum(vl, vr)))
        out[y, ~v] = pick[~v]
    return out


def run_sgbm(case, block, repeats, out_pfm):
    """Median wall time of `repeats` compute() calls with one thread, and the
    filled map written as PFM."""
    import cv2

    cv2.setNumThreads(1)
    left = cv2.imread(os.path.join(case["dir"], "left.png"), cv2.IMREAD_COLOR)
    right = cv2.imread(os.path.join(case["dir"], "right.png"), cv2.IMREAD_COLOR)
    times = []
    raw = None
    for _ in range(repeats):
        matcher = cv2.StereoSGBM_create(**sgbm_params(case["min_d"], case["max_d"], block))
        start = time.perf_counter()
        raw = matcher.compute(left, right)
        times.append(time.perf_counter() - start)
    min_d = case["min_d"]
    valid = raw >= min_d * 16  # invalid pixels are (minDisparity - 1) * 16
    disp = raw.astype(np.float32) / 16.0
    filled = fill_invalid_rows(disp, valid)
    write_pfm(out_pfm, filled)
    return {"time": statistics.median(times), "times": times,
            "invalid_fraction": float((~valid).mean())}


# --------------------------------------------------------------------------
# The tool


def write_parameters(path, left, right, min_d, max_d, s, out_name):
    with open(path, "w") as f:
        f.write("%s\n%s\n%d\n%d\n%d\n%d\n%d\n%s\n%d\n%d\n%d\n%s\n" % (
            left, right, min_d, max_d, s["sample_rate_spatial"], s["sample_rate_range"],
            s["radius"], repr(float(s["lambda"])), s["max_iterations"], s["hash_table_size"],
            s["epsilon"], out_name))


def run_tool(tool_exe, case, settings, rundir, measure_memory=False):
    """One run of the tool in `rundir` on the case's pair; returns the wall
    time, the peak resident set size in bytes (with measure_memory, through
    /usr/bin/time -v) and the path of the map it wrote."""
    os.makedirs(rundir, exist_ok=True)
    for name in ("left.png", "right.png"):
        dst = os.path.join(rundir, name)
        if not os.path.exists(dst):
            os.symlink(os.path.join(case["dir"], name), dst)
    write_parameters(os.path.join(rundir, "vorex_input.txt"), "left.png", "right.png",
                     case["min_d"], case["max_d"], settings, "map.png")
    cmd = [tool_exe]
    if measure_memory:
        cmd = ["/usr/bin/time", "-v"] + cmd
    start = time.perf_counter()
    p = subprocess.run(cmd, cwd=rundir, capture_output=True, text=True)
    elapsed = time.perf_counter() - start
    if p.returncode != 0:
        raise RuntimeError("tool failed in %s: %s" % (rundir, p.stderr.strip()[-500:]))
    rss = None
    if measure_memory:
        m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", p.stderr)
        rss = int(m.group(1)) * 1024 if m else None
    verts = re.search(r"Nbr of verts = (\d+)", p.stdout)
    bucket = re.search(r"Max nbr of verts in hash table = (\d+)", p.stdout)
    return {"time": elapsed, "rss": rss, "map": os.path.join(rundir, "map.png"),
            "vertices": int(verts.group(1)) if verts else None,
            "longest_bucket": int(bucket.group(1)) if bucket else None}


def tool_eval_args(case):
    return ["--range", str(case["min_d"]), str(case["max_d"])]


def next_prime(n):
    """Smallest prime at least n: a hash table size sized to a vertex count."""
    n = max(n, 2)
    while any(n % k == 0 for k in range(2, int(n ** 0.5) + 1)):
        n += 1
    return n


def load_settings():
    if os.path.exists(SETTINGS_FILE):
        with open(SETTINGS_FILE) as f:
            return json.load(f)
    return {}


def which(name):
    return shutil.which(name)


if __name__ == "__main__":
    import sys

    if len(sys.argv) == 10 and sys.argv[1] == "sgbm":
        _sgbm_main(sys.argv[2:])
    else:
        sys.exit("usage: benchlib.py sgbm LEFT RIGHT OUT.pfm MIN_D MAX_D BLOCK sgbm|3way pad|nopad")
