"""Depth and points in Python: a plane at a known depth comes back at it,
its PLY file read back by Open3D (and by a parser of its own) holds a point
per known pixel in the left image's colours, calibration files are read,
scaled and refused as the tool does."""

import numpy as np
import pytest

import vorex

# A doffs of the size real rigs have (tens to hundreds of pixels): half a
# per cent of depth is then 0.36 of a disparity, above the matcher's sub-pixel
# error on a plane (up to about 0.2), below half a disparity.
FOCAL, BASELINE, DOFFS, D = 200.0, 100.0, 60.0, 12
DEPTH = BASELINE * FOCAL / (D + DOFFS)


def plane_pair(width=96, height=72, seed=3):
    """(left, right): a smooth random texture at disparity D everywhere; left
    column x shows what right shows at x - D."""
    rng = np.random.default_rng(seed)
    t = rng.normal(size=(height, width + D, 3))
    for _ in range(2):  # smooth, so that sub-pixel matches are well posed
        t = (np.roll(t, 1, 0) + 2 * t + np.roll(t, -1, 0)) / 4
        t = (np.roll(t, 1, 1) + 2 * t + np.roll(t, -1, 1)) / 4
    t = np.clip(128 + t * (60 / t.std()), 0, 255).round().astype(np.uint8)
    return np.ascontiguousarray(t[:, :width]), np.ascontiguousarray(t[:, D:D + width])


@pytest.fixture(scope="module")
def plane():
    left, right = plane_pair()
    return left, vorex.disparity(left, right, 0, 24)


def seen_by_both(width):
    """Columns whose scene point the right image shows, past the matching window."""
    return np.arange(width) >= D + 4


def test_a_plane_at_a_known_depth_comes_back_within_half_a_percent(plane):
    left, result = plane
    camera = vorex.Camera(focal=FOCAL, baseline=BASELINE, doffs=DOFFS)
    z = vorex.depth(result, camera)
    assert z.dtype == np.float32 and z.shape == left.shape[:2]
    known = np.isfinite(z) & seen_by_both(z.shape[1])[None, :]
    assert known.sum() > 0.99 * (z.shape[1] - D - 4) * z.shape[0]
    assert np.abs(z[known] - DEPTH).max() < 0.005 * DEPTH
    # A dict of the same numbers is the same camera.
    assert np.array_equal(vorex.depth(result, dict(focal=FOCAL, baseline=BASELINE, doffs=DOFFS)),
                          z, equal_nan=True)


def test_unknown_disparities_and_points_behind_have_no_depth(tmp_path):
    camera = vorex.Camera(focal=10, baseline=2, doffs=-1)
    disparity = np.array([[3, 1, 0.5], [np.nan, np.inf, 5]], np.float32)
    z = vorex.depth(disparity, camera)
    assert np.isnan(z[0, 1]) and np.isnan(z[0, 2]) and np.isnan(z[1, 0]) and np.isnan(z[1, 1])
    assert z[0, 0] == pytest.approx(10.0) and z[1, 1 + 1] == pytest.approx(5.0)
    vorex.write_depth(tmp_path / "z.npy", disparity, camera)
    assert np.array_equal(np.load(tmp_path / "z.npy"), z, equal_nan=True)
    vorex.write_depth(tmp_path / "z.pfm", disparity, camera)
    raw = (tmp_path / "z.pfm").read_bytes()
    assert raw.startswith(b"Pf\n3 2\n-1\n")
    pfm = np.flipud(np.frombuffer(raw[len(b"Pf\n3 2\n-1\n"):], "<f4").reshape(2, 3))
    assert np.array_equal(np.isinf(pfm), np.isnan(z))
    assert np.array_equal(pfm[np.isfinite(pfm)], z[np.isfinite(z)])
    with pytest.raises(ValueError, match=r"z\.txt: the depth map's name must end in \.pfm"):
        vorex.write_depth(tmp_path / "z.txt", disparity, camera)


def read_ply(path):
    """A binary little-endian PLY file's vertices as a numpy record array,
    read from its header by this parser alone."""
    raw = path.read_bytes()
    end = raw.index(b"end_header\n") + len(b"end_header\n")
    lines = raw[:end].decode("ascii").splitlines()
    assert lines[:2] == ["ply", "format binary_little_endian 1.0"]
    count = next(int(l.split()[2]) for l in lines if l.startswith("element vertex"))
    types = {"float": "<f4", "uchar": "u1"}
    fields = [(l.split()[2], types[l.split()[1]]) for l in lines if l.startswith("property")]
    vertices = np.frombuffer(raw[end:], np.dtype(fields))
    assert len(vertices) == count
    return vertices


def test_the_cloud_reads_back_in_open3d_with_the_left_images_colours(plane, tmp_path):
    o3d = pytest.importorskip("open3d", reason="python3-open3d is not installed (scripts/setup.sh)")
    left, result = plane
    camera = vorex.Camera(focal=FOCAL, baseline=BASELINE, doffs=DOFFS, cx=40.25, cy=30.5)
    path = tmp_path / "plane.ply"
    vorex.write_cloud(path, result, left, camera)
    cloud = o3d.io.read_point_cloud(str(path))
    points, colours = np.asarray(cloud.points), np.asarray(cloud.colors)
    z = vorex.depth(result, camera)
    assert len(points) == np.isfinite(z).sum() == z.size
    # Each point back through the camera lands on its pixel, in its colour.
    x = points[:, 0] * FOCAL / points[:, 2] + 40.25
    y = points[:, 1] * FOCAL / points[:, 2] + 30.5
    xi, yi = np.rint(x).astype(int), np.rint(y).astype(int)
    assert np.abs(x - xi).max() < 1e-3 and np.abs(y - yi).max() < 1e-3
    assert np.array_equal(np.rint(colours * 255).astype(np.uint8), left[yi, xi])
    assert np.allclose(points[:, 2], z[yi, xi])
    # Every pixel once.
    assert len(set(zip(xi.tolist(), yi.tolist()))) == z.size

    # The confidence, which Open3D passes over, in a parser of its own; with
    # min_confidence the doubtful points are left out.
    vertices = read_ply(path)
    assert np.array_equal(vertices["confidence"], result.confidence.ravel())
    vorex.write_cloud(path, result, left, camera, min_confidence=200)
    kept = read_ply(path)
    assert 0 < len(kept) < z.size
    assert np.array_equal(kept["confidence"], result.confidence[result.confidence >= 200])
    assert len(o3d.io.read_point_cloud(str(path)).points) == len(kept)


def test_an_array_without_confidence_and_bgr_order(tmp_path):
    disparity = np.array([[2, np.nan], [-9, 2]], np.float32)
    image = np.arange(12, dtype=np.uint8).reshape(2, 2, 3)
    vorex.write_cloud(tmp_path / "c.ply", disparity, image[..., ::-1], dict(focal=4, baseline=1),
                      bgr=True)
    v = read_ply(tmp_path / "c.ply")
    assert len(v) == 2 and list(v["confidence"]) == [255, 255]
    assert [list(v[k]) for k in ("red", "green", "blue")] == [[0, 9], [1, 10], [2, 11]]
    assert list(v["z"]) == [2.0, 2.0]
    assert list(v["x"]) == [-0.25, 0.25] and list(v["y"]) == [-0.25, 0.25]
    with pytest.raises(ValueError, match="must end in .ply"):
        vorex.write_cloud(tmp_path / "c.xyz", disparity, image, dict(focal=4, baseline=1))
    with pytest.raises(ValueError, match="min_confidence: 256 is outside 0..255"):
        vorex.write_cloud(tmp_path / "c.ply", disparity, image, dict(focal=4, baseline=1), 256)


CALIB = ("cam0=[3997.684 0 1176.728; 0 3997.684 1011.728; 0 0 1]\n"
         "cam1=[3997.684 0 1307.839; 0 3997.684 1011.728; 0 0 1]\n"
         "doffs=131.111\nbaseline=193.001\nwidth=2964\nheight=1988\nndisp=280\nisint=0\n"
         "vmin=31\nvmax=257\ndyavg=0.918\ndymax=1.516\n")


def test_a_calibration_at_twice_the_pairs_size_is_scaled(tmp_path):
    (tmp_path / "calib.txt").write_text(CALIB)
    camera = vorex.read_calib(tmp_path / "calib.txt")
    assert camera == vorex.Camera(focal=3997.684, baseline=193.001, doffs=131.111, cx=1176.728,
                                  cy=1011.728, width=2964, height=1988, ndisp=280, vmin=31,
                                  vmax=257)
    assert camera.range() == (0, 279)
    half = camera.for_pair(1482, 994)
    assert half.focal == pytest.approx(3997.684 / 2) and half.doffs == pytest.approx(131.111 / 2)
    assert half.cx == pytest.approx((1176.728 + 0.5) / 2 - 0.5)
    assert half.cy == pytest.approx((1011.728 + 0.5) / 2 - 0.5)
    assert (half.width, half.height, half.ndisp, half.baseline) == (1482, 994, 140, 193.001)
    assert half.range() == (0, 139)
    # A map at half size gives the depths of the full-size disparities.
    small = np.full((994, 1482), 100, np.float32)
    assert vorex.depth(small, camera)[500, 700] == pytest.approx(
        193.001 * 3997.684 / (200 + 131.111), rel=1e-6)
    with pytest.raises(ValueError, match="the scales across .* differ"):
        camera.for_pair(1482, 900)


@pytest.mark.parametrize("change, words", [
    (("cam1=[3997.684 0 1307.839; 0 3997.684 1011.728; 0 0 1]",
      "cam1=[3900 0 1307.839; 0 3900 1011.728; 0 0 1]"),
     "not a rectified pair: the focal lengths differ"),
    (("cam1=[3997.684 0 1307.839; 0 3997.684 1011.728; 0 0 1]",
      "cam1=[3997.684 0 1307.839; 0 3997.684 1015; 0 0 1]"),
     "not a rectified pair: the rows do not line up"),
    (("baseline=193.001", "baseline=x"), r"line 4: baseline: \"x\" is not a number"),
])
def test_a_camera_that_is_no_rectified_pair_is_refused(tmp_path, change, words):
    (tmp_path / "calib.txt").write_text(CALIB.replace(*change))
    with pytest.raises(ValueError, match=words):
        vorex.read_calib(tmp_path / "calib.txt")
    with pytest.raises(OSError, match="cannot read the calibration"):
        vorex.read_calib(tmp_path / "none.txt")


def test_each_writer_takes_exactly_the_names_its_list_gives(tmp_path):
    # The lists the package and the batch check names by are the library's
    # own choices: a name is in a list when, and only when, its writer takes it.
    from vorex import _vorex
    disparity = np.full((4, 6), 3.0, np.float32)
    left = np.zeros((4, 6, 3), np.uint8)
    camera = vorex.Camera(focal=10.0, baseline=1.0)
    every = _vorex.IMAGE_EXTENSIONS + sum(_vorex.DATA_EXTENSIONS.values(), ()) + ("Pfm", "txt")
    for ext in every:
        name = str(tmp_path / f"a.{ext}")
        assert (_vorex.map_kind(name, False) is not None) == (ext in _vorex.MAP_EXTENSIONS), ext
        assert (_vorex.data_format(name) is not None) == any(
            ext in spellings for spellings in _vorex.DATA_EXTENSIONS.values()), ext
        for write, names in ((lambda: vorex.write_depth(name, disparity, camera),
                              _vorex.DEPTH_EXTENSIONS),
                             (lambda: vorex.write_cloud(name, disparity, left, camera),
                              _vorex.CLOUD_EXTENSIONS)):
            if ext in names:
                write()
            else:
                with pytest.raises(ValueError, match="name must end in"):
                    write()
    assert set(_vorex.DEPTH_EXTENSIONS) == {"pfm", "PFM", "npy", "NPY"}
    assert set(_vorex.CLOUD_EXTENSIONS) == {"ply", "PLY"}
    # The docs list them as the help does.
    assert ".pfm the\n    float disparities; .png, .tif, .tiff, .jpg, .jpeg the 8-bit map" in \
        vorex.write_map.__doc__
    assert '"fast", "default", "accurate", "bounds"' in vorex.default_settings.__doc__
    from vorex import batch
    assert "depth (.pfm or .npy) and cloud (.ply) write" in batch.__doc__.replace("\n", " ")
    assert ".pfm the float disparities, .png, .tif, .tiff, .jpg, .jpeg the 8-bit" in \
        batch.__doc__.replace("\n", " ")
