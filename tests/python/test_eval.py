"""vorex_eval's figures on truths as the datasets publish them (a PFM with
infinity where unknown beside a mask of the non-occluded pixels; a 16-bit PNG
of disparity x 256 with 0 where unknown), against the same figures computed
with numpy from the arrays the files were made from."""

import json
import struct
import subprocess
import zlib

import numpy as np
import pytest

WIDTH, HEIGHT = 23, 11


def write_pfm(path, array):
    """Little-endian, bottom row first."""
    with open(path, "wb") as f:
        f.write(b"Pf\n%d %d\n-1\n" % (array.shape[1], array.shape[0]))
        f.write(np.flipud(array).astype("<f4").tobytes())


def write_grey_png(path, array, bits):
    """A one-channel PNG of 8 or 16 bits, unfiltered, made by hand."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    samples = array.astype(">u2" if bits == 16 else "u1")
    rows = b"".join(b"\0" + row.tobytes() for row in samples)
    header = struct.pack(">IIBBBBB", array.shape[1], array.shape[0], bits, 0, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows))
                + chunk(b"IEND", b""))


def numpy_figures(disparity, truth, scored, kitti):
    """truth NaN where unknown, disparity NaN where the map has no value."""
    counted = ~np.isnan(truth) & scored
    has_value = counted & ~np.isnan(disparity)
    error = np.abs(disparity[has_value].astype(np.float64) - truth[has_value])
    n, invalid = counted.sum(), counted.sum() - has_value.sum()
    figures = {"pixels": n, "invalid": invalid}
    for t in (0.5, 1.0, 2.0, 4.0):
        figures[f"bad-{t:.1f}"] = 100 * ((error > t).sum() + invalid) / n
    figures["mae"] = error.mean()
    figures["rms"] = np.sqrt((error ** 2).mean())
    figures["invalid-share"] = 100 * invalid / n
    for t in (0.5, 1.0, 2.0, 4.0):
        figures[f"valid-bad-{t:.1f}"] = 100 * (error > t).sum() / n
    if kitti:
        outlier = (error > 3) & (error > 0.05 * truth[has_value])
        figures["d1-all"] = 100 * (outlier.sum() + invalid) / n
        figures["d1-est"] = 100 * outlier.mean()
    return figures


@pytest.fixture(scope="module")
def fixtures(tmp_path_factory):
    folder = tmp_path_factory.mktemp("eval")
    rng = np.random.default_rng(5)
    shape = (HEIGHT, WIDTH)

    # Middlebury: disparities in quarter pixels, a sixth unknown; the mask's
    # 255 non-occluded, 128 occluded, 0 unknown.
    truth = rng.integers(40, 240, shape) / 4
    truth[rng.random(shape) < 1 / 6] = np.nan
    disparity = (np.nan_to_num(truth, nan=30) + rng.integers(-40, 40, shape) / 8).astype(np.float32)
    disparity[rng.random(shape) < 1 / 7] = np.nan
    mask = rng.choice(np.array([0, 128, 255], np.uint8), shape, p=[0.15, 0.15, 0.7])
    write_pfm(folder / "disp0GT.pfm", np.where(np.isnan(truth), np.inf, truth))
    write_pfm(folder / "map.pfm", disparity)
    write_grey_png(folder / "mask0nocc.png", mask, 8)

    # KITTI: disparity x 256 in 16 bits, a quarter unknown; truths 20..100
    # put the 5 % rule on both sides of 3 pixels.
    stored = rng.integers(20 * 256, 100 * 256, shape)
    stored[rng.random(shape) < 1 / 4] = 0
    kitti_truth = np.where(stored == 0, np.nan, stored / 256)
    kitti_map = (np.nan_to_num(kitti_truth, nan=50) + rng.integers(-48, 48, shape) / 8).astype(
        np.float32)
    kitti_map[rng.random(shape) < 1 / 8] = np.nan
    write_grey_png(folder / "disp_noc_0.png", stored, 16)
    write_pfm(folder / "kitti_map.pfm", kitti_map)

    everywhere = np.ones(shape, bool)
    return folder, {
        "middlebury-all": (["map.pfm", "disp0GT.pfm"], disparity, truth, everywhere, False),
        "middlebury-nonocc": (["--mask", "mask0nocc.png", "map.pfm", "disp0GT.pfm"], disparity,
                              truth, mask == 255, False),
        "kitti": (["--kitti", "kitti_map.pfm", "disp_noc_0.png"], kitti_map, kitti_truth,
                  everywhere, True),
    }


@pytest.mark.parametrize("case", ["middlebury-all", "middlebury-nonocc", "kitti"])
def test_figures_match_numpy(vorex_eval, fixtures, case):
    folder, cases = fixtures
    args, disparity, truth, scored, kitti = cases[case]
    expected = numpy_figures(disparity, truth, scored, kitti)
    assert 0 < expected["invalid"] and expected["pixels"] < WIDTH * HEIGHT, "holes and unknowns"

    run = subprocess.run([str(vorex_eval), "--no-images", "--json"] + args, cwd=folder,
                         capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    assert run.stdout.count("\n") == 1
    figures = json.loads(run.stdout)
    assert list(figures) == list(expected)
    for name, value in expected.items():
        assert figures[name] == pytest.approx(value, rel=1e-12, abs=1e-12), name

    lines = subprocess.run([str(vorex_eval), "--no-images"] + args, cwd=folder,
                           capture_output=True, text=True, timeout=60)
    assert lines.returncode == 0, lines.stderr
    printed = dict(line.split() for line in lines.stdout.splitlines())
    assert list(printed) == list(expected)
    for name, value in expected.items():
        places = 4 if name in ("mae", "rms") else 3
        assert float(printed[name]) == pytest.approx(value, abs=0.5 * 10 ** -places + 1e-12), name
