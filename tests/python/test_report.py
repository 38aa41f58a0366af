"""A batch's page (--report) and the batch's camera and truth columns: the
page is opened in headless Chromium driven by Selenium, as a user opens it,
on a desktop's width, a phone's and for print."""

import csv
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zlib

import numpy as np
import pytest

import vorex
from vorex import report
from pairs import make_pair, make_truth

CHROMIUM_FLAGS = ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update",
                  "--disable-sync")


def run_cli(*args):
    return subprocess.run([sys.executable, "-m", "vorex.batch", *map(str, args)],
                          capture_output=True, text=True, timeout=300)


def write_batch(folder):
    """Four pairs: two scored against a truth (a .npy one, an 8-bit image
    one), one with a camera from a calibration file and its depth and cloud,
    one whose left image is missing."""
    for i in range(3):
        left, right = make_pair(seed=i)
        vorex.write_image(folder / f"l{i}.png", left)
        vorex.write_image(folder / f"r{i}.png", right)
    truth = make_truth()
    truth_npy = truth.astype(np.float32)
    truth_npy[:4, :4] = np.nan  # unknown
    np.save(folder / "t0.npy", truth_npy)
    vorex.write_image(folder / "t1.png", truth)
    (folder / "calib.txt").write_text("cam0=[100 0 31.5; 0 100 23.5; 0 0 1]\n"
                                      "cam1=[100 0 33.5; 0 100 23.5; 0 0 1]\n"
                                      "baseline=50\nwidth=64\nheight=48\nndisp=17\n")
    manifest = folder / "pairs.csv"
    manifest.write_text("left,right,output,min_d,max_d,truth,calib,depth,cloud\n"
                        "l0.png,r0.png,o0.pfm,0,16,t0.npy,,,\n"
                        "l1.png,r1.png,o1.png,,,t1.png,calib.txt,z1.npy,c1.ply\n"
                        "l2.png,r2.png,o2.npy,0,16,,,,\n"
                        "missing.png,r2.png,o3.npy,0,16,,,,\n")
    return manifest


@pytest.fixture(scope="module")
def batch(tmp_path_factory):
    folder = tmp_path_factory.mktemp("report")
    manifest = write_batch(folder)
    run = run_cli(manifest, "--workers", 2, "--report", folder / "page.html")
    assert run.returncode == 1, run.stderr  # the missing image
    return folder


def test_the_page_stands_alone_beside_its_pictures(batch):
    text = (batch / "page.html").read_text()
    # Nothing from elsewhere: every picture is in the folder beside the page.
    assert not re.search(r"""(src|href)\s*=\s*["']?(https?:|//)""", text, re.I)
    sources = re.findall(r'<img src="([^"]+)"', text)
    assert sources and all(s.startswith("page_files/") for s in sources)
    assert all((batch / s).is_file() for s in sources)
    # Three computed pairs: left, colour map, confidence; two with a truth: the error picture.
    assert len(sources) == 3 * 3 + 2
    assert text.count('<section class="pair"') == 4
    assert "missing.png: cannot open for reading" in text


def read_pfm(path):
    return report._read_pfm(str(path))


def test_the_truths_scores_are_vorex_evals(batch, vorex_eval):
    """The scores the page shows are those of the map the batch wrote, and
    are vorex_eval's figures."""
    record = json.loads((batch / "page_files" / "pair0001.json").read_text())
    truth = np.load(batch / "t0.npy")
    written = report.score(read_pfm(batch / "o0.pfm"), truth)
    assert record["scores"]["pixels"] == written["pixels"] == truth.size - 16
    for name in report.SCORES:
        assert record["scores"][name] == pytest.approx(written[name])
    run = subprocess.run([str(vorex_eval), "--no-images", str(batch / "o0.pfm"),
                          str(batch / "t1.png")], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    figures = dict(line.split() for line in run.stdout.splitlines() if len(line.split()) == 2)
    full = report.score(read_pfm(batch / "o0.pfm"), report.read_truth(batch / "t1.png"))
    assert full["pixels"] == int(figures["pixels"])
    for name in report.SCORES:
        assert full[name] == pytest.approx(float(figures[name]), abs=1e-3), name


def test_scores_and_error_picture_on_a_map_made_by_hand():
    truth = np.array([[1, 2, np.nan, 4], [5, 6, 7, 8]], np.float32)
    disparity = np.array([[1.2, 2.7, 9, np.inf], [5, 9, 7.4, 8.9]], np.float32)
    s = report.score(disparity, truth)
    # Known: 7 pixels, one without a value; the others' errors 0.2, 0.7, 0, 3, 0.4, 0.9.
    assert (s["pixels"], s["invalid"]) == (7, 1)
    assert s["bad-0.5"] == pytest.approx(100 * 4 / 7)
    assert s["bad-1.0"] == pytest.approx(100 * 2 / 7)
    assert s["bad-2.0"] == pytest.approx(100 * 2 / 7)
    assert s["bad-4.0"] == pytest.approx(100 * 1 / 7)
    assert s["mae"] == pytest.approx((0.2 + 0.7 + 0 + 3 + 0.4 + 0.9) / 6, rel=1e-5)
    assert s["rms"] == pytest.approx(np.sqrt((0.04 + 0.49 + 9 + 0.16 + 0.81) / 6), rel=1e-5)
    picture = report.error_picture(disparity, truth)
    expected = {(0, 0): report.ERROR_COLOURS[0][1], (0, 1): report.ERROR_COLOURS[1][1],
                (0, 2): report.UNKNOWN_COLOUR, (0, 3): report.INVALID_COLOUR,
                (1, 0): report.ERROR_COLOURS[0][1], (1, 1): report.ERROR_COLOURS[3][1],
                (1, 2): report.ERROR_COLOURS[0][1], (1, 3): report.ERROR_COLOURS[1][1]}
    for (y, x), colour in expected.items():
        assert tuple(picture[y, x]) == colour, (y, x)


def test_the_camera_columns_write_depth_and_points(batch):
    assert vorex.read_calib(batch / "calib.txt").doffs == 2.0
    rows = (batch / "pairs_summary.csv").read_text().splitlines()
    assert rows[2].split(",")[8:10] == ["0", "16"]  # ndisp 17: the range 0..16
    z = np.load(batch / "z1.npy")
    assert z.shape == (48, 64) and np.isfinite(z).all()
    # Depths of disparities 0..16 with doffs 2: 50 * 100 / 18 .. 50 * 100 / 2.
    assert 5000 / 18 - 1e-3 <= z.min() and z.max() <= 5000 / 2 + 1e-3
    assert b"element vertex 3072\n" in (batch / "c1.ply").read_bytes()


def chromium():
    """A headless Chromium under Selenium, or a skip saying what is missing."""
    webdriver = pytest.importorskip("selenium.webdriver",
                                    reason="python3-selenium is not installed (scripts/setup.sh)")
    binary = shutil.which("chromium")
    driver = shutil.which("chromedriver")
    if binary is None or driver is None:
        pytest.skip("chromium or chromium-driver is not installed (scripts/setup.sh)")
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    options.binary_location = binary
    for flag in CHROMIUM_FLAGS:
        options.add_argument(flag)
    profile = tempfile.mkdtemp(prefix="vorex-chromium-")
    options.add_argument(f"--user-data-dir={profile}")
    options.add_argument("--window-size=1200,900")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    browser = webdriver.Chrome(service=Service(driver), options=options)
    browser.profile = profile
    return browser


@pytest.fixture(scope="module")
def browser():
    b = chromium()
    yield b
    b.quit()
    shutil.rmtree(b.profile, ignore_errors=True)


def column(browser, index):
    return browser.execute_script(
        "return Array.from(document.querySelectorAll('#pairs tbody tr'))"
        ".map(r => r.cells[arguments[0]].textContent.trim())", index)


def loaded(browser, page):
    """Opens the page and waits for its pictures, which a loaded machine may
    still be decoding when the load event has fired."""
    from selenium.webdriver.support.ui import WebDriverWait
    browser.get(page.as_uri())
    WebDriverWait(browser, 60).until(lambda b: b.execute_script(
        "return Array.from(document.images).every(i => i.complete)"))


def test_the_page_in_a_browser(batch, browser):
    loaded(browser, batch / "page.html")
    errors = [e for e in browser.get_log("browser") if e["level"] in ("SEVERE", "WARNING")]
    assert errors == []
    images = browser.execute_script(
        "return Array.from(document.images).map(i => [i.getAttribute('src'), i.complete, "
        "i.naturalWidth])")
    assert len(images) == 11
    for src, complete, width in images:
        assert complete and width > 0, src
    headers = browser.execute_script(
        "return Array.from(document.querySelectorAll('#pairs thead th')).map(t => t.textContent)")
    assert headers[:4] == ["pair", "left", "status", "seconds"] and "bad-2.0" in headers
    assert column(browser, 0) == ["1", "2", "3", "4"]

    # Sorting by a number, both ways; the pair that has none stays last.
    cells = browser.find_elements("css selector", "#pairs thead th")
    seconds = headers.index("seconds")
    cells[seconds].click()
    times = column(browser, seconds)
    assert times[-1] == "" and [float(t) for t in times[:3]] == sorted(float(t) for t in times[:3])
    cells[seconds].click()
    times = column(browser, seconds)
    assert [float(t) for t in times[:3]] == sorted((float(t) for t in times[:3]), reverse=True)
    # By text, and by a score.
    cells[headers.index("left")].click()
    assert column(browser, 1) == ["l0.png", "l1.png", "l2.png", "missing.png"]
    cells[headers.index("left")].click()
    assert column(browser, 1) == ["missing.png", "l2.png", "l1.png", "l0.png"]
    bad = headers.index("bad-0.5")
    cells[bad].click()
    scores = column(browser, bad)
    assert scores[2:] == ["", ""] and float(scores[0]) <= float(scores[1])
    assert browser.get_log("browser") == []


def test_the_page_on_a_phone_and_in_print(batch, browser):
    browser.set_window_size(390, 844)
    try:
        loaded(browser, batch / "page.html")
        # The page itself never scrolls sideways; the table scrolls in its box.
        overflow = browser.execute_script(
            "return [document.documentElement.scrollWidth, window.innerWidth]")
        assert overflow[0] <= overflow[1]
        widths = browser.execute_script(
            "return Array.from(document.images).map(i => i.getBoundingClientRect().right)")
        assert max(widths) <= overflow[1]
        browser.execute_cdp_cmd("Emulation.setEmulatedMedia", {"media": "print"})
        printed = browser.execute_script(
            "var th = document.querySelector('#pairs th');"
            "var grid = document.querySelector('.pictures');"
            "return [getComputedStyle(th).position, "
            "getComputedStyle(grid).gridTemplateColumns.split(' ').length]")
        assert printed == ["static", 4]
    finally:
        browser.execute_cdp_cmd("Emulation.setEmulatedMedia", {"media": ""})
        browser.set_window_size(1200, 900)


def test_a_rerun_keeps_the_pictures_of_the_pairs_it_skips(batch, tmp_path):
    page = tmp_path / "again.html"
    shutil.copytree(batch / "page_files", tmp_path / "again_files")
    run = run_cli(batch / "pairs.csv", "--workers", 1, "--report", page)
    assert run.returncode == 1, run.stderr
    text = page.read_text()
    assert text.count('<td class="skipped">skipped</td>') == 3
    assert len(re.findall(r'<img src="again_files/', text)) == 11
    # Without pictures from before, the page says why there are none.
    shutil.rmtree(tmp_path / "again_files")
    run = run_cli(batch / "pairs.csv", "--workers", 1, "--report", page)
    assert run.returncode == 1, run.stderr
    assert page.read_text().count("No pictures: computed before this report") == 3


@pytest.mark.parametrize("options, words", [
    (["--report", "pairs.csv"], "--report pairs.csv: the page's name must end in .html"),
    (["--report", "no/page.html"], "there is no folder"),
    (["--report", "s.html", "--summary", "s.html"], "--report s.html would replace the summary"),
    (["--report", "page.html"], None),
])
def test_a_page_that_cannot_be_written_is_refused_before_any_work(tmp_path, options, words):
    manifest = write_batch(tmp_path)
    run = subprocess.run([sys.executable, "-m", "vorex.batch", str(manifest), "--workers", "1",
                          *options], capture_output=True, text=True, timeout=300, cwd=tmp_path)
    if words is None:  # beside the manifest, in the working folder
        assert run.returncode == 1, run.stderr
        assert (tmp_path / "page.html").is_file() and (tmp_path / "page_files").is_dir()
        return
    assert run.returncode == 2
    assert words in run.stderr
    assert not (tmp_path / "o0.pfm").exists()


BAD_CAMERA_LINES = [  # calib, focal, baseline, depth, cloud, min_confidence -> the pair's error
    ("calib.txt,100,,z.npy,,", "calib: give the camera by calib or by focal and baseline, not both"),
    (",,,z.npy,,", "depth: depth and points need a camera: a calib, or focal and baseline"),
    (",100,,z.npy,,", "focal, baseline: a camera by numbers needs both"),
    (",100,1,z.txt,,", "depth: z.txt: the name must end in .pfm or .npy"),
    (",100,1,,c.xyz,", "cloud: c.xyz: the name must end in .ply"),
    (",100,1,z.npy,,9", "min_confidence: chooses the points of a cloud: give a cloud"),
    (",100,1,,c.ply,300", "min_confidence: 300 is outside 0..255"),
    (",abc,1,z.npy,,", "focal: 'abc' is not a number"),
    ("skewed.txt,,,z.npy,,", "calib: {folder}/skewed.txt: not a rectified pair: the rows do not "
                             "line up (cy is 23.5 in cam0 and 25 in cam1), and matching searches "
                             "along rows"),
    # Numbers that read but cannot serve fail the pair before its map is computed or written.
    (",nan,1,zn.npy,,", "camera: the focal length must be a finite number above 0 (it is nan)"),
    (",100,inf,,ci.ply,", "camera: the baseline must be a finite number above 0 (it is inf)"),
    (",1e200,1e200,zz.npy,,", "camera: the numbers are beyond what depth can be computed with "
                             "(focal length 1e+200, baseline 1e+200, doffs 0 for the pair)"),
]


def test_camera_columns_that_cannot_be_used_fail_their_pair_alone(tmp_path):
    left, right = make_pair()
    vorex.write_image(tmp_path / "l.png", left)
    vorex.write_image(tmp_path / "r.png", right)
    (tmp_path / "calib.txt").write_text("cam0=[100 0 31.5; 0 100 23.5; 0 0 1]\nbaseline=50\n")
    (tmp_path / "skewed.txt").write_text("cam0=[100 0 31.5; 0 100 23.5; 0 0 1]\n"
                                         "cam1=[100 0 31.5; 0 100 25; 0 0 1]\nbaseline=50\n")
    lines = ["left,right,output,min_d,max_d,calib,focal,baseline,depth,cloud,min_confidence"]
    lines += [f"l.png,r.png,o{i}.npy,0,12,{cells}" for i, (cells, _) in
              enumerate(BAD_CAMERA_LINES)]
    lines.append("l.png,r.png,good.npy,0,12,,100,50,good_z.pfm,good.ply,1")
    (tmp_path / "pairs.csv").write_text("\n".join(lines) + "\n")
    run = run_cli(tmp_path / "pairs.csv", "--workers", 1)
    assert run.returncode == 1, run.stderr
    with open(tmp_path / "pairs_summary.csv", newline="") as f:
        rows = list(csv.DictReader(f))
    for row, (_, words) in zip(rows, BAD_CAMERA_LINES):
        assert row["status"] == "failed"
        assert row["error"] == words.format(folder=tmp_path)
    assert rows[-1]["status"] == "ok", rows[-1]["error"]
    assert {p.name for p in tmp_path.glob("*.npy")} == {"good.npy"}
    assert (tmp_path / "good_z.pfm").is_file() and (tmp_path / "good.ply").is_file()


def test_a_depth_map_that_would_replace_an_image_refuses_the_batch(tmp_path):
    manifest = write_batch(tmp_path)
    (tmp_path / "l0.npy").symlink_to("l0.png")
    manifest.write_text(manifest.read_text().replace("l0.png,r0.png,o0.pfm,0,16,t0.npy,,,",
                                                     "l0.png,r0.png,o0.pfm,0,16,t0.npy,calib.txt,"
                                                     "l0.npy,"))
    before = (tmp_path / "l0.png").read_bytes()
    run = run_cli(manifest, "--workers", 1)
    assert run.returncode == 2
    assert "pair 1 (line 2): the depth map l0.npy would replace its own left image" in run.stderr
    assert (tmp_path / "l0.png").read_bytes() == before
    assert not (tmp_path / "o0.pfm").exists()


# (the camera and written columns of pair 1, then of pair 2; what the refusal says). Beside the
# pairs: calib.txt, calib2.ply (a calibration too), zl.npy -> calib.txt and hard.pfm, a hard
# link of calib.txt.
CALIB_REFUSALS = [
    ("o0.pfm,calib.txt,zl.npy,", "o1.pfm,calib.txt,,",
     "pair 1 (line 2): the depth map zl.npy would replace its own calibration file"),
    ("o0.pfm,calib.txt,,calib2.ply", "o1.pfm,calib2.ply,,",
     "pair 1 (line 2): the point cloud calib2.ply would replace the calibration file of pair 2 "
     "(line 3)"),
    ("hard.pfm,calib.txt,,", "o1.pfm,,,",
     "pair 1 (line 2): the output hard.pfm would replace its own calibration file"),
]


@pytest.mark.parametrize("first, second, words", CALIB_REFUSALS)
def test_no_output_replaces_a_calibration_file(tmp_path, first, second, words):
    left, right = make_pair()
    vorex.write_image(tmp_path / "l.png", left)
    vorex.write_image(tmp_path / "r.png", right)
    calib = "cam0=[100 0 31.5; 0 100 23.5; 0 0 1]\nbaseline=50\n"
    for name in ("calib.txt", "calib2.ply"):
        (tmp_path / name).write_text(calib)
    (tmp_path / "zl.npy").symlink_to("calib.txt")
    (tmp_path / "hard.pfm").hardlink_to(tmp_path / "calib.txt")
    (tmp_path / "pairs.csv").write_text("left,right,min_d,max_d,output,calib,depth,cloud\n"
                                        f"l.png,r.png,0,12,{first}\nl.png,r.png,0,12,{second}\n")
    run = run_cli(tmp_path / "pairs.csv", "--workers", 1, "--force")
    assert run.returncode == 2
    assert words in run.stderr
    for name in ("calib.txt", "calib2.ply"):
        assert (tmp_path / name).read_text() == calib
    assert not (tmp_path / "o0.pfm").exists() and not (tmp_path / "o1.pfm").exists()


# (the truth's name, what it holds - bytes, an array for .npy, or None for a FIFO -, what
# the pair's page says). Each one fails the truth alone, at once: the pair is still ok.
BAD_TRUTHS = [
    ("t16.png", "16bit", "a 16-bit PNG truth (disparity x 256) is not read here"),
    ("junk.pfm", bytes(range(256)) * 4, "not a greyscale PFM file"),
    ("zeros.pfm", b"\0" * 4096, "not a greyscale PFM file"),
    ("huge.pfm", b"Pf\n100000 100000\n-1\n" + b"\0" * 64, "truncated PFM data (100000 x 100000"),
    ("none.pfm", b"Pf\n0 5\n-1\n", "a PFM file of 0 x 5 pixels holds none"),
    ("nan.pfm", b"Pf\n64 48\nnan\n" + b"\0" * (4 * 64 * 48), "not a greyscale PFM file"),
    ("complex.npy", np.zeros((48, 64), np.complex64), "a truth holds real numbers, not complex64"),
    ("fifo.pfm", None, "fifo.pfm: not a file"),
    ("folder.png", "folder", "folder.png: not a file"),
]


def test_a_truth_that_cannot_be_read_fails_alone_and_at_once(tmp_path):
    left, right = make_pair()
    vorex.write_image(tmp_path / "l.png", left)
    vorex.write_image(tmp_path / "r.png", right)
    lines = ["left,right,output,min_d,max_d,truth"]
    for i, (name, content, _) in enumerate(BAD_TRUTHS):
        path = tmp_path / name
        if content is None:
            os.mkfifo(path)
        elif isinstance(content, np.ndarray):
            np.save(path, content)
        elif content == "16bit":
            # A 16-bit grey PNG by hand: signature, IHDR (bit depth 16, grey), one IDAT, IEND.
            raw = b"".join(b"\0" + b"\x03\x00" * 64 for _ in range(48))
            def chunk(kind, body):
                return (len(body).to_bytes(4, "big") + kind + body +
                        zlib.crc32(kind + body).to_bytes(4, "big"))
            path.write_bytes(b"\x89PNG\r\n\x1a\n" +
                             chunk(b"IHDR", (64).to_bytes(4, "big") + (48).to_bytes(4, "big") +
                                   bytes([16, 0, 0, 0, 0])) +
                             chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
        elif content == "folder":
            path.mkdir()
        else:
            path.write_bytes(content)
        lines.append(f"l.png,r.png,o{i}.pfm,0,12,{name}")
    (tmp_path / "pairs.csv").write_text("\n".join(lines) + "\n")
    run = run_cli(tmp_path / "pairs.csv", "--workers", 2, "--report", tmp_path / "page.html")
    assert run.returncode == 0, run.stdout + run.stderr
    for i, (name, _, words) in enumerate(BAD_TRUTHS):
        record = json.loads((tmp_path / "page_files" / f"pair{i + 1:04d}.json").read_text())
        assert record["scores"] is None, name
        assert words in record["truth_error"], (name, record["truth_error"])
    page = (tmp_path / "page.html").read_text()
    assert page.count("truth: ") == len(BAD_TRUTHS)


def test_names_are_text_on_the_page_and_its_folder_any_name(tmp_path, browser):
    """File names holding HTML are shown as they are, never run; a page
    named with '#', '?' and '%' still finds its pictures."""
    left, right = make_pair()
    hostile = ["<script>window.hit=1</script>", '"><img src=x onerror="window.hit=2">',
               "'onmouseover='window.hit=3", "&lt;&amp;"]
    lines = ["left,right,output,min_d,max_d,truth"]
    for i, name in enumerate(hostile):
        # A '/' in a name is a folder: make it.
        (tmp_path / f"L{name}.png").parent.mkdir(parents=True, exist_ok=True)
        vorex.write_image(tmp_path / f"L{name}.png", left)
        vorex.write_image(tmp_path / f"R{i}.png", right)
        quoted = name.replace('"', '""')
        # The truth is missing: its message, holding the name, is on the page too.
        lines.append(f'"L{quoted}.png",R{i}.png,o{i}.pfm,0,12,"T{quoted}.png"')
    lines.append('"<b>missing</b>.png",R0.png,o9.pfm,0,12,')
    (tmp_path / "<b>missing<").mkdir()
    (tmp_path / "pairs.csv").write_text("\n".join(lines) + "\n")
    page = tmp_path / "r#1?x%41<i>.html"
    run = run_cli(tmp_path / "pairs.csv", "--workers", 2, "--report", page)
    assert run.returncode == 1, run.stdout + run.stderr   # the missing image
    browser.get(page.as_uri())
    assert browser.execute_script("return window.hit === undefined")
    assert browser.execute_script("return document.querySelectorAll('script').length") == 1
    assert browser.execute_script("return document.querySelectorAll('#pairs tbody img, "
                                  "#pairs tbody b, h2 img, h2 b').length") == 0
    assert column(browser, 1) == [f"L{name}.png" for name in hostile] + ["<b>missing</b>.png"]
    # Every picture, also those a lazy page has not loaded yet.
    assert browser.execute_script("return document.images.length") == 3 * len(hostile)
    browser.execute_script("return Promise.all(Array.from(document.images).map(i => "
                           "{ i.loading = 'eager'; return i.decode(); }))")
    widths = browser.execute_script(
        "return Array.from(document.images).map(i => i.naturalWidth)")
    assert all(w > 0 for w in widths), widths
    errors = [e for e in browser.get_log("browser") if e["level"] in ("SEVERE", "WARNING")]
    assert errors == []
