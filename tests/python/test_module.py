"""The module against the tool, threads against one after the other, and the
refusals."""

import math
import os
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

import numpy as np
import pytest

import vorex
from pairs import make_pair, make_truth, score

EXAMPLE = Path(__file__).resolve().parents[2] / "example"

# (pair, settings): sizes that are not multiples of the grid, negative
# ranges, every supported patch radius but one. (The classic run's reversed
# range is refused here: see BAD_ARGUMENTS.)
TOOL_CASES = [
    (dict(seed=0), dict(min_d=0, max_d=16, spatial=8, range_rate=16, radius=4, lam=0.3,
                        iterations=60, hash_size=1009, epsilon=0)),
    (dict(width=61, height=37, seed=1),
     dict(min_d=-4, max_d=20, spatial=4, range_rate=32, radius=2, lam=1.0, iterations=40,
          hash_size=2003, epsilon=2)),
    (dict(width=80, height=40, d_back=1, d_front=12, seed=2),
     dict(min_d=0, max_d=24, spatial=16, range_rate=8, radius=7, lam=0.1, iterations=0,
          hash_size=101, epsilon=0)),
    (dict(seed=3), dict(min_d=0, max_d=16, spatial=8, range_rate=16, radius=0, lam=0.3,
                        iterations=20, hash_size=1009, epsilon=0)),
]


def run_tool(tool, folder, left, right, s):
    """The classic run on a pair written as PNG files in `folder`."""
    vorex.write_image(folder / "left.png", left)
    vorex.write_image(folder / "right.png", right)
    fields = ["left.png", "right.png", s["min_d"], s["max_d"], s["spatial"], s["range_rate"],
              s["radius"], s["lam"], s["iterations"], s["hash_size"], s["epsilon"], "map.png"]
    (folder / "vorex_input.txt").write_text("\n".join(str(f) for f in fields) + "\n")
    run = subprocess.run([str(tool)], cwd=folder, capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    return run.stdout


def grey(path):
    rgb = vorex.read_image(path)
    assert (rgb == rgb[..., :1]).all()
    return rgb[..., 0]


@pytest.mark.parametrize("pair, settings", TOOL_CASES)
def test_maps_equal_the_tools_files(tool, tmp_path, pair, settings):
    left, right = make_pair(**pair)
    stdout = run_tool(tool, tmp_path, left, right, settings)
    s = dict(settings)
    result = vorex.disparity(left, right, s.pop("min_d"), s.pop("max_d"), data_term="bounds",
                             **s)

    np.testing.assert_array_equal(result.map8, grey(tmp_path / "map.png"))
    np.testing.assert_array_equal(result.unsmoothed, grey(tmp_path / "duh_disp.tiff"))
    np.testing.assert_array_equal(result.confidence, grey(tmp_path / "duh_conf.tiff"))
    assert "".join(result.report) in stdout
    assert f"Nbr of verts = {result.nbr_verts}\n" in stdout

    assert result.disparity.dtype == np.float32 and result.disparity.shape == left.shape[:2]
    lo, hi = min(settings["min_d"], settings["max_d"]), max(settings["min_d"], settings["max_d"])
    assert (result.rounded >= lo).all() and (result.rounded <= hi).all()
    assert np.abs(result.disparity - result.rounded).max() <= 0.5 + 1e-5


def at_once(compute, count):
    """compute(0) .. compute(count - 1), each on a thread of its own, all
    let go at the same moment: their results in that order."""
    results = [None] * count
    start = threading.Barrier(count)

    def run(i):
        start.wait()
        results[i] = compute(i)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results


@pytest.mark.parametrize("term", ["cost", "bounds"])
def test_threads_give_the_results_of_one_after_the_other(term):
    pairs = [make_pair(seed=10), make_pair(width=72, height=40, seed=11)]
    settings = dict(iterations=80, hash_size=1009, data_term=term)
    alone = [vorex.disparity(left, right, 0, 16, **settings) for left, right in pairs]

    together = at_once(lambda i: vorex.disparity(*pairs[i], 0, 16, **settings), 2)
    for a, b in zip(alone, together):
        for name in ("disparity", "rounded", "map8", "unsmoothed", "confidence"):
            np.testing.assert_array_equal(getattr(a, name), getattr(b, name), err_msg=name)
        assert (a.nbr_verts, a.lbfgs_status) == (b.nbr_verts, b.lbfgs_status)


# A matcher's pairs: sizes and ranges change from one to the next, a range
# comes from the pair, and a size comes back.
MATCHER_PAIRS = [((64, 48, 3, 9, 20), (0, 16)), ((64, 48, 2, 8, 21), (0, 16)),
                 ((96, 160, 4, 12, 22), (0, 20)), ((40, 32, 1, 5, 23), None),
                 ((64, 48, 5, 11, 24), (-2, 18))]
RESULT_ARRAYS = ("disparity", "rounded", "map8", "unsmoothed", "confidence")


def assert_same_result(a, b):
    for name in RESULT_ARRAYS:
        np.testing.assert_array_equal(getattr(a, name), getattr(b, name), err_msg=name)
    assert (a.nbr_verts, a.lbfgs_status, a.min_d, a.max_d) == \
        (b.nbr_verts, b.lbfgs_status, b.min_d, b.max_d)
    assert (a.settings, a.report, a.warnings) == (b.settings, b.report, b.warnings)


@pytest.mark.parametrize("threads", [1, 3])
@pytest.mark.parametrize("settings", [dict(), dict(preset="fast", hash_size=1009),
                                      dict(data_term="bounds", iterations=30)])
def test_a_matcher_gives_disparitys_results_pair_after_pair(threads, settings):
    matcher = vorex.Matcher(**settings, threads=threads)
    assert matcher.threads == threads
    for (width, height, d_back, d_front, seed), given in MATCHER_PAIRS:
        left, right = make_pair(width, height, d_back, d_front, seed)
        ranged = matcher if given is None else matcher.with_settings(*given, **settings)
        expected = vorex.disparity(left, right, *(given or (None, None)), **settings, threads=1)
        assert_same_result(ranged.compute(left, right), expected)


def test_a_matcher_shared_by_threads_computes_one_pair_at_a_time():
    pairs = [make_pair(seed=30), make_pair(width=80, height=56, seed=31)]
    matcher = vorex.Matcher(0, 16, threads=2)
    alone = [vorex.disparity(left, right, 0, 16) for left, right in pairs]
    together = at_once(lambda i: matcher.compute(*pairs[i]), 2)
    for a, b in zip(alone, together):
        assert_same_result(a, b)


@pytest.mark.parametrize("make, error, words", [
    (lambda: vorex.Matcher(threads=-1), ValueError,
     "threads: -1 is outside 0..1024 (0: as many as the machine has cores)"),
    (lambda: vorex.Matcher(threads=1.0), ValueError, "threads: 1.0 is not an integer"),
    (lambda: vorex.Matcher(min_d=3), ValueError, "give both or neither"),
    (lambda: vorex.Matcher(spatial=0), ValueError, "sample_rate_spatial: 0 is outside"),
    (lambda: vorex.Matcher(data_term="census"), ValueError, "data_term: 'census' is neither"),
    (lambda: vorex.Matcher().with_settings(threads=2), TypeError, "the threads are this"),
    # Refused for the pair, as disparity refuses it; the matcher serves on.
    (lambda: vorex.Matcher(0, 100).compute(LEFT[:, :40], RIGHT[:, :40]), ValueError,
     "max_d1: 100 lies beyond the image, 40 pixels wide"),
    (lambda: vorex.Matcher(0, 16).compute(LEFT, RIGHT, bgr=1), ValueError,
     "bgr: 1 is not True or False"),
])
def test_a_matcher_refuses_what_disparity_refuses(make, error, words):
    with pytest.raises(error) as raised:
        make()
    assert words in str(raised.value)


def test_a_matcher_serves_on_after_a_refused_pair():
    matcher = vorex.Matcher(0, 30, threads=2)
    with pytest.raises(ValueError, match="max_d1: 30 lies beyond the image, 20 pixels wide"):
        matcher.compute(LEFT[:, :20], RIGHT[:, :20])
    assert_same_result(matcher.compute(LEFT, RIGHT), vorex.disparity(LEFT, RIGHT, 0, 30))
    assert matcher.settings["min_d"] == 0 and matcher.settings["hash_size"] is None
    matcher.settings["min_d"] = 5   # a copy: the matcher's stay
    assert matcher.settings["min_d"] == 0


def test_bgr_order_gives_the_same_map():
    left, right = make_pair(seed=4)
    rgb = vorex.disparity(left, right, 0, 16, iterations=40)
    bgr = vorex.disparity(left[..., ::-1], right[..., ::-1], 0, 16, iterations=40, bgr=True)
    np.testing.assert_array_equal(rgb.disparity, bgr.disparity)


def read_pfm(path):
    """A little-endian grey PFM file, top row first."""
    data = path.read_bytes()
    magic, size, scale, pixels = data.split(b"\n", 3)
    width, height = (int(v) for v in size.split())
    assert magic == b"Pf" and float(scale) < 0
    return np.frombuffer(pixels, dtype="<f4").reshape(height, width)[::-1]


def test_defaults_and_range_are_the_argument_modes(tool, tmp_path):
    # The example pair: a real scene, which a range suggestion needs.
    left_file, right_file = EXAMPLE / "aloeL.png", EXAMPLE / "aloeR.png"
    run = subprocess.run([str(tool), str(left_file), str(right_file), "-o",
                          str(tmp_path / "map.pfm"), "--diagnostics", str(tmp_path)],
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    left, right = vorex.read_image(left_file), vorex.read_image(right_file)
    result = vorex.disparity(left, right)

    assert (result.min_d, result.max_d) == vorex.suggest_range(left, right)
    assert f"Suggested disparity range: {result.min_d}..{result.max_d} " in run.stdout
    assert f"hash_table_size = {result.settings['hash_size']}," in run.stdout
    np.testing.assert_array_equal(result.disparity, read_pfm(tmp_path / "map.pfm"))
    np.testing.assert_array_equal(result.confidence, grey(tmp_path / "duh_conf.tiff"))


# A computation of some twenty seconds with each data term, mostly the
# bounds search or the matching of blocks of disparities, which then computes
# a small pair to show that the module still works.
LONG_RUN = """
import signal, sys, vorex
from pairs import make_pair
# Heard even when started with Ctrl-C ignored, as a background job is.
signal.signal(signal.SIGINT, signal.default_int_handler)
term, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
left, right = make_pair(width=width, height=height, d_back=10, d_front=40, seed=7)
# "matcher": a kept Matcher, which serves the next pair once stopped.
matcher = vorex.Matcher(0, width - 1, iterations=0, data_term="cost", threads=2)
print("computing", flush=True)
try:
    if term == "matcher":
        matcher.compute(left, right)
    else:
        vorex.disparity(left, right, 0, width - 1, iterations=0, data_term=term)
    print("finished")
except KeyboardInterrupt:
    if term == "matcher":
        small = matcher.with_settings(0, 16).compute(*make_pair())
        assert (small.disparity == vorex.disparity(*make_pair(), 0, 16).disparity).all()
    else:
        small = vorex.disparity(*make_pair(), 0, 16, iterations=10)
    print("interrupted", small.disparity.shape)
"""


@pytest.mark.parametrize("term, width, height", [("bounds", 1600, 1200), ("cost", 1200, 900),
                                                 ("matcher", 1200, 900)])
def test_ctrl_c_interrupts_a_computation(term, width, height):
    # It used to be heard only once the computation had returned. Under the
    # allocator setting Dask gives its processes, a store grown a step at a
    # time was once copied whole at every step, and no stop came in time.
    # Both run for many seconds uninterrupted, so that the stop comes mid-way
    # even on a loaded machine.
    run = subprocess.Popen([sys.executable, "-c", LONG_RUN, term, str(width), str(height)],
                           cwd=Path(__file__).parent, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True,
                           env=dict(os.environ, MALLOC_TRIM_THRESHOLD_="65536"))
    try:
        assert run.stdout.readline() == "computing\n"
        time.sleep(1.0)
        run.send_signal(signal.SIGINT)
        out, err = run.communicate(timeout=15)
    finally:
        run.kill()
    assert run.returncode == 0, err
    assert out == "interrupted (48, 64)\n"


# A strip of 60 MB whose conversion would take 480 MB more, under a limit
# that leaves 200 MB: it must be refused for its size before conversion.
SHORT_SIDE = """
import resource, numpy as np, vorex
strip = np.zeros((1, 20_000_000, 3), np.uint8)
used = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
resource.setrlimit(resource.RLIMIT_AS, (used + 200 * 2**20, resource.RLIM_INFINITY))
try:
    vorex.suggest_range(strip, strip)
except ValueError as e:
    print(e)
"""


def test_a_pair_too_small_for_a_range_is_told_so_before_it_is_converted():
    run = subprocess.run([sys.executable, "-c", SHORT_SIDE], capture_output=True, text=True,
                         timeout=120)
    assert run.stdout == ("images: a pair of 20000000 x 1 pixels is too small to suggest a range "
                          "(24 x 24 at least once reduced to at most 400 pixels across); give "
                          "the range\n"), run.stderr
    # Wide enough on both sides, but reduced to 400 x 3: the library says so.
    left, right = make_pair(width=4000, height=30)
    with pytest.raises(ValueError, match=r"4000 x 30 pixels is too small to suggest a range "
                                         r"\(24 x 24 at least once reduced to at most 400"):
        vorex.suggest_range(left, right)


def test_cost_term_gives_the_tools_files(tool, tmp_path):
    # The matching-cost term: the float map, the confidence and the map
    # before the left-right check, as the argument mode writes them.
    left, right = make_pair(width=80, height=40, d_back=2, d_front=7, seed=4)
    vorex.write_image(tmp_path / "left.png", left)
    vorex.write_image(tmp_path / "right.png", right)
    run = subprocess.run([str(tool), "left.png", "right.png", "-o", "map.pfm", "--min-d", "0",
                          "--max-d", "12", "--data-term", "cost"],
                         cwd=tmp_path, capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    result = vorex.disparity(left, right, 0, 12, data_term="cost")

    assert result.settings["data_term"] == "cost"
    np.testing.assert_array_equal(result.disparity, read_pfm(tmp_path / "map.pfm"))
    np.testing.assert_array_equal(result.confidence, grey(tmp_path / "duh_conf.tiff"))
    np.testing.assert_array_equal(result.unsmoothed, grey(tmp_path / "duh_disp.tiff"))
    # Left of the occluded strip the background, right of it the front.
    assert (np.abs(result.disparity[:, 10:20] - 2) <= 1).mean() > 0.95
    assert (np.abs(result.disparity[20:30, 36:50] - 7) <= 1).mean() > 0.95
    assert result.confidence.max() > 0


LEFT, RIGHT = make_pair()

# (what is changed, words the message must hold)
BAD_ARGUMENTS = [
    (dict(left=LEFT.astype(np.float32)), "left: expected uint8"),
    (dict(right=RIGHT[..., 0]), "right: expected an H x W x 3"),
    (dict(left=np.dstack([LEFT, LEFT[..., :1]])), "left: expected an H x W x 3"),
    (dict(right=RIGHT[:40]), "right: image is 64 x 40 but left is 64 x 48"),
    (dict(left=LEFT[:0], right=RIGHT[:0]), "left: 64 x 0 pixels"),
    (dict(min_d=5, max_d=5), "max_d1: equals min_d1"),
    # The cost term searched it the right way round and wrote an inverted map.
    (dict(min_d=16, max_d=0), "max_d1: 0 is below min_d1 (16): a reversed range"),
    (dict(min_d=-2, max_d=-9), "max_d1: -9 is below min_d1 (-2): a reversed range"),
    # Python's bools are ints, and any object is true or false: slips taken as 1 or True.
    (dict(min_d=True), "min_d1: True is not an integer"),
    (dict(iterations=False), "max_iterations: False is not an integer"),
    (dict(hash_size=np.True_), "hash_table_size: True is not an integer"),
    (dict(lam=True), "lambda: True is not a number"),
    (dict(bgr="no"), "bgr: 'no' is not True or False"),
    (dict(bgr=1), "bgr: 1 is not True or False"),
    (dict(bgr=None), "bgr: None is not True or False"),
    (dict(min_d=0, max_d=None), "give both or neither"),
    (dict(min_d=2**40), "min_d1: 1099511627776 is outside -1073741823..1073741823"),
    (dict(max_d=-(2**40)), "max_d1: -1099511627776 is outside -1073741823..1073741823"),
    (dict(max_d=500), "max_d1: 500 lies beyond the image"),
    (dict(spatial=0), "sample_rate_spatial: 0 is outside 1..2147483647"),
    (dict(spatial=2.5), "sample_rate_spatial: 2.5 is not an integer"),
    (dict(spatial=1000), "sample_rate_spatial"),
    (dict(range_rate=513), "sample_rate_range: 513 is outside 1..512"),
    (dict(lam=-0.5), "lambda: must be a finite number of at least 0"),
    (dict(lam=math.nan), "lambda: must be a finite number of at least 0"),
    (dict(lam=math.inf), "lambda: must be a finite number of at least 0"),
    (dict(lam="strong"), "lambda: 'strong' is not a number"),
    (dict(lam=10**400), "lambda: must be a finite number of at least 0"),
    # Used to give a map of the range's middle, with a warning.
    (dict(radius=3), "radius: 3 is not one of 0, 2, 4, 7, 12"),
    (dict(radius=-2), "radius: -2 is not one of 0, 2, 4, 7, 12"),
    (dict(iterations=-1), "max_iterations: -1 is outside 0..2147483647"),
    (dict(hash_size=0), "hash_table_size: 0 is outside 1..2147483647"),
    (dict(epsilon=2**31), "epsilon: 2147483648 is outside -2147483648..2147483647"),
    (dict(data_term="census"), "data_term: 'census' is neither 'cost' nor 'bounds'"),
    (dict(threads=-1), "threads: -1 is outside 0..1024 (0: as many as the machine has cores)"),
    (dict(threads=1025), "threads: 1025 is outside 0..1024"),
    (dict(threads=2**40), "threads: 1099511627776 is outside 0..1024"),
    (dict(threads=True), "threads: True is not an integer"),
    (dict(threads=2.5), "threads: 2.5 is not an integer"),
    (dict(threads="4"), "threads: '4' is not an integer"),
    (dict(threads=None), "threads: None is not an integer"),
]


@pytest.mark.parametrize("change, words", BAD_ARGUMENTS)
def test_bad_arguments_raise_value_error(change, words):
    args = dict(left=LEFT, right=RIGHT, min_d=0, max_d=16, iterations=10)
    args.update(change)
    with pytest.raises(ValueError) as raised:
        vorex.disparity(**args)
    assert words in str(raised.value)


@pytest.mark.parametrize("name, channels, exact", [
    ("a.png", 3, True), ("a.PNG", 1, True), ("a.tiff", 3, True), ("a.tif", 1, True),
    ("a.jpg", 3, False), ("a.jpeg", 1, False),
])
def test_images_written_read_back(tmp_path, name, channels, exact):
    # A smooth picture, so that JPEG stays close; odd sizes catch stride mistakes.
    y, x = np.mgrid[0:5, 0:17]
    rgb = np.stack([x * 15, y * 60, (x + y) * 11], axis=-1).astype(np.uint8)
    image = rgb if channels == 3 else rgb[..., 1]
    vorex.write_image(tmp_path / name, image)
    back = vorex.read_image(tmp_path / name)
    assert back.shape == (5, 17, 3) and back.dtype == np.uint8
    expected = rgb if channels == 3 else np.repeat(image[..., None], 3, axis=2)
    difference = np.abs(back.astype(int) - expected)
    if exact:
        assert difference.max() == 0
    else:  # lossy, but far from another channel or a shifted row
        assert difference.mean(axis=(0, 1)).max() < 12


@pytest.mark.parametrize("call, error, words", [
    (lambda d: vorex.read_image(d / "missing.png"), OSError, "missing.png"),
    (lambda d: vorex.read_image(d / "not.png"), OSError, "not.png"),
    (lambda d: vorex.read_image(d / "left.bmp"), ValueError, "file name extension"),
    (lambda d: vorex.write_image(d / "no" / "such" / "map.png", LEFT), OSError, "map.png"),
    (lambda d: vorex.write_image(d / "map.gif", LEFT), ValueError, "file name extension"),
    (lambda d: vorex.write_image(d / "map.png", LEFT.astype(float)), ValueError, "uint8"),
    (lambda d: vorex.write_image(d / "map.png", LEFT[..., :2]), ValueError, "H x W x 3"),
    # A name used to be cut at a zero byte: "map.png\0.gif" wrote map.png.
    (lambda d: vorex.write_image(str(d / "map.png") + "\0.gif", LEFT), ValueError,
     "embedded null byte"),
    (lambda d: vorex.read_image(str(d / "not.png") + "\0.tif"), ValueError, "embedded null byte"),
    (lambda d: vorex.read_image(str(d / "left.png") + "\0"), ValueError, "embedded null byte"),
])
def test_file_failures_raise(tmp_path, call, error, words):
    (tmp_path / "not.png").write_bytes(b"\x89PNG\r\n\x1a\n truncated")
    with pytest.raises(error) as raised:
        call(tmp_path)
    assert words in str(raised.value)
    assert not (tmp_path / "map.png").exists()


# The settings of the tool's files below, as options of its argument mode.
MAP_SETTINGS = dict(min_d=0, max_d=16, spatial=8, range_rate=16, radius=2, lam=0.3,
                    iterations=40, hash_size=1009, epsilon=1)
OPTIONS = {"min_d": "--min-d", "max_d": "--max-d", "spatial": "--spatial",
           "range_rate": "--range-rate", "radius": "--radius", "lam": "--lambda",
           "iterations": "--iterations", "hash_size": "--hash-size", "epsilon": "--epsilon"}


@pytest.fixture(scope="module")
def mapped_pair(tmp_path_factory):
    """A pair in PNG files, its truth and its result with MAP_SETTINGS."""
    folder = tmp_path_factory.mktemp("pair")
    left, right = make_pair(seed=5)
    vorex.write_image(folder / "left.png", left)
    vorex.write_image(folder / "right.png", right)
    vorex.write_image(folder / "truth.png", make_truth())
    s = dict(MAP_SETTINGS)
    return folder, vorex.disparity(left, right, s.pop("min_d"), s.pop("max_d"), **s)


def tool_map(tool, pair_folder, out, sixteen_bit):
    """The bytes of the tool's map of the pair in `pair_folder`, written as `out`."""
    args = [str(tool), str(pair_folder / "left.png"), str(pair_folder / "right.png"), "-o",
            str(out), "--diagnostics", str(out.parent), "--quiet"]
    for key, value in MAP_SETTINGS.items():
        args += [OPTIONS[key], str(value)]
    run = subprocess.run(args + (["--16bit"] if sixteen_bit else []), capture_output=True,
                         text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    return out.read_bytes()


def mean_error(disparity, truth):
    known = truth > 0
    return np.abs(disparity[known].astype(np.float64) - truth[known]).mean()


# (name, sixteen_bit, what vorex_eval must read back: the map's values exactly, or None for a
# lossy format)
MAP_FORMATS = [
    ("map.pfm", False, lambda r: r.disparity),
    ("map.PFM", False, lambda r: r.disparity),
    ("map.png", False, lambda r: r.rounded),       # a range under 256 wide: every level exact
    ("map.tif", False, lambda r: r.rounded),
    ("map.tiff", False, lambda r: r.rounded),
    ("map.jpg", False, None),
    ("map.jpeg", False, None),
    ("map.png", True, lambda r: np.maximum(np.round(r.disparity.astype(np.float64) * 256), 1) / 256),
]


@pytest.mark.parametrize("name, sixteen_bit, values", MAP_FORMATS)
def test_written_maps_are_the_tools_files_and_score_alone(tool, vorex_eval, tmp_path, mapped_pair,
                                                          name, sixteen_bit, values):
    folder, result = mapped_pair
    ours = tmp_path / name
    vorex.write_map(ours, result, sixteen_bit=sixteen_bit)
    assert ours.read_bytes() == tool_map(tool, folder, tmp_path / ("tool_" + name), sixteen_bit)

    truth = grey(folder / "truth.png")
    figures = score(vorex_eval, ours, folder / "truth.png")
    assert figures["pixels"] == truth.size and figures["invalid"] == 0
    expected = mean_error(result.rounded if values is None else values(result), truth)
    # JPEG moves grey levels a little: within half a disparity of the exact map.
    assert figures["mae"] == pytest.approx(expected, abs=5e-5 if values else 0.5)


def test_colour_picture_shows_the_range_and_its_scale(tmp_path, mapped_pair):
    _, result = mapped_pair
    vorex.write_colour(tmp_path / "result.png", result)
    vorex.write_colour(tmp_path / "range.png", result.disparity, 0, 16)
    vorex.write_colour(tmp_path / "extent.png", result.disparity)
    vorex.write_colour(tmp_path / "given.png", result.disparity, float(result.disparity.min()),
                       float(result.disparity.max()))
    # A Result's picture spans its range, an array's its extent.
    assert (tmp_path / "result.png").read_bytes() == (tmp_path / "range.png").read_bytes()
    assert (tmp_path / "extent.png").read_bytes() == (tmp_path / "given.png").read_bytes()
    assert (tmp_path / "extent.png").read_bytes() != (tmp_path / "range.png").read_bytes()

    picture = vorex.read_image(tmp_path / "result.png")
    assert picture.shape[0] == 50 and picture.shape[1] > 64 + 16   # 48 rows, then the scale's
    # lo, hi and values that are not finite, at the map's top left.
    vorex.write_colour(tmp_path / "ends.png", np.array([[2, 12, 7], [np.nan, np.inf, 40]]), 2, 12)
    ends = vorex.read_image(tmp_path / "ends.png")
    assert ends[0, 0].tolist() == [68, 1, 84] and ends[0, 1].tolist() == [253, 231, 37]
    assert ends[1, 0].tolist() == [0, 0, 0] and ends[1, 1].tolist() == [0, 0, 0]
    assert ends[1, 2].tolist() == [253, 231, 37]   # beyond hi: hi's colour
    assert ends[0, 2].tolist() not in ([68, 1, 84], [253, 231, 37], [0, 0, 0])


# (what is asked, the exception, words of its message)
BAD_WRITES = [
    (lambda d, r: vorex.write_map(d / "map.bmp", r), ValueError, "must end in .pfm (floats), .png"),
    (lambda d, r: vorex.write_map(d / "map.tif", r, sixteen_bit=True), ValueError,
     "sixteen_bit writes a PNG"),
    (lambda d, r: vorex.write_map(d / "map.pfm", r, sixteen_bit=True), ValueError,
     "sixteen_bit writes a PNG"),
    (lambda d, r: vorex.write_map(d / "map.png", vorex.Result(**dict(vars(r), min_d=-4)),
                                  sixteen_bit=True), ValueError,
     "a 16-bit map holds disparities 0 to 255 only, and the range is -4..16"),
    (lambda d, r: vorex.write_map(d / "map.png", vorex.Result(**dict(vars(r), max_d=0))),
     ValueError, "max_d1: equals min_d1"),
    (lambda d, r: vorex.write_map(d / "map.png", vorex.Result(**dict(vars(r), min_d=16, max_d=0))),
     ValueError, "a reversed range"),
    (lambda d, r: vorex.write_map(d / "map.png", r, sixteen_bit="no"), ValueError,
     "sixteen_bit: 'no' is not True or False"),
    (lambda d, r: vorex.write_colour(d / "map.png", r, True), ValueError, "lo: True is not a number"),
    (lambda d, r: vorex.write_map(d / "map.png", r.disparity), TypeError, "vorex.Result"),
    (lambda d, r: vorex.write_map(d / "no" / "map.png", r), OSError, "map.png"),
    (lambda d, r: vorex.write_map(str(d / "map.png") + "\0.gif", r), ValueError,
     "embedded null byte"),
    (lambda d, r: vorex.write_colour(d / "map.jpg", r), ValueError, "the name must end in .png"),
    (lambda d, r: vorex.write_colour(d / "map.png", LEFT), ValueError, "expected an H x W map"),
    (lambda d, r: vorex.write_colour(d / "map.png", r.disparity[:0]), ValueError, "64 x 0 pixels"),
    (lambda d, r: vorex.write_colour(d / "map.png", r, 16, 0), ValueError, "lo (16) is above hi"),
    (lambda d, r: vorex.write_colour(d / "map.png", r, math.nan), ValueError, "lo: must be"),
    (lambda d, r: vorex.write_colour(d / "map.png", r, hi="top"), ValueError, "hi: 'top'"),
    (lambda d, r: vorex.write_colour(d / "map.png", np.array([["a"]])), ValueError, "numbers"),
    (lambda d, r: vorex.write_colour(d / "no" / "map.png", r), OSError, "map.png"),
]


@pytest.mark.parametrize("call, error, words", BAD_WRITES)
def test_maps_and_pictures_that_cannot_be_written_raise(tmp_path, mapped_pair, call, error, words):
    with pytest.raises(error) as raised:
        call(tmp_path, mapped_pair[1])
    assert words in str(raised.value)
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("min_d, max_d, taken", [
    (0, 255, True), (0, 256, False), (1, 254, True), (-1, 255, False),
])
def test_sixteen_bit_range_ends_are_held_at_0_and_255(tmp_path, mapped_pair, min_d, max_d, taken):
    # A map wide enough for 256 to lie within it, so that only the format refuses it.
    _, r = mapped_pair
    disparity = np.full((8, 300), 100.0, np.float32)
    wide = vorex.Result(**dict(vars(r), disparity=disparity, rounded=disparity.astype(np.int32),
                               min_d=min_d, max_d=max_d))
    if taken:
        vorex.write_map(tmp_path / "map.png", wide, sixteen_bit=True)
        assert (tmp_path / "map.png").exists()
        return
    with pytest.raises(ValueError) as raised:
        vorex.write_map(tmp_path / "map.png", wide, sixteen_bit=True)
    assert str(raised.value) == (f"{tmp_path / 'map.png'}: a 16-bit map holds disparities 0 to "
                                 f"255 only, and the range is {min_d}..{max_d}; give min_d and "
                                 "max_d within 0..255, or write a .pfm map instead")
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("preset, spelled", [
    ("fast", dict(spatial=24, range_rate=24, median_passes=1)),
    ("accurate", dict(range_rate=12)),
    ("default", {}),
    ("bounds", dict(data_term="bounds", iterations=300)),
])
def test_a_preset_is_its_settings_by_name(preset, spelled):
    left, right = make_pair(seed=11)
    named = vorex.disparity(left, right, 0, 16, preset=preset)
    plain = vorex.disparity(left, right, 0, 16, **spelled)
    np.testing.assert_array_equal(named.disparity, plain.disparity)
    assert named.settings == plain.settings
    # A setting given beside the preset wins.
    assert vorex.disparity(left, right, 0, 16, preset=preset, spatial=20).settings["spatial"] == 20


@pytest.mark.parametrize("preset", ["quick", "", 3])
def test_an_unknown_preset_is_refused(preset):
    left, right = make_pair(seed=11)
    with pytest.raises(ValueError, match="is not one of fast, default, accurate, bounds"):
        vorex.disparity(left, right, 0, 16, preset=preset)
