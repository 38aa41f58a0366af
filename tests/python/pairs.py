"""Small stereo pairs made in code: a textured background and a textured
rectangle in front of it, each at a known disparity; their truth, and maps
scored against it by vorex_eval."""

import subprocess

import numpy as np


def _blur(a):
    a = (np.roll(a, 1, 0) + 2 * a + np.roll(a, -1, 0)) / 4
    return (np.roll(a, 1, 1) + 2 * a + np.roll(a, -1, 1)) / 4


def make_pair(width=64, height=48, d_back=3, d_front=9, seed=0):
    """(left, right), H x W x 3 uint8: left column x shows what right shows
    at x - d."""
    rng = np.random.default_rng(seed)

    def texture():  # scene columns -d_front .. width - 1
        t = _blur(_blur(rng.normal(size=(height, width + d_front, 3))))
        return np.clip(128 + t * (60 / t.std()), 0, 255)

    back, front = texture(), texture()
    y0, y1, x0, x1 = height // 4, 3 * height // 4, width // 3, 2 * width // 3
    xs = np.arange(width)
    right = back[:, xs + d_front]
    right[y0:y1, x0:x1] = front[y0:y1, x0 + d_front:x1 + d_front]
    left = back[:, xs - d_back + d_front]
    shown = np.arange(x0 + d_front, min(x1 + d_front, width))
    left[y0:y1, shown] = front[y0:y1][:, shown]
    return left.round().astype(np.uint8), right.round().astype(np.uint8)


def make_truth(width=64, height=48, d_back=3, d_front=9):
    """The disparities of make_pair's left image with the same arguments."""
    truth = np.full((height, width), d_back, np.uint8)
    y0, y1, x0, x1 = height // 4, 3 * height // 4, width // 3, 2 * width // 3
    truth[y0:y1, x0 + d_front:min(x1 + d_front, width)] = d_front
    return truth


def score(vorex_eval, map_path, truth_path):
    """vorex_eval's figures for a map, by name, given no option (the range of
    an 8-bit map comes from the map); fails the test when it cannot score it."""
    run = subprocess.run([str(vorex_eval), str(map_path), str(truth_path)],
                         capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    return {name: float(value) for name, value in (line.split() for line in run.stdout.splitlines())}
