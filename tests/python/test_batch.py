"""Batches of pairs: a local pool and a Dask cluster on loopback give the same
outputs, a bad pair is reported while the others go on, a rerun skips what
exists."""

import asyncio
import contextlib
import csv
import gc
import os
import pty
import select
import shutil
import signal
import socket
import stat
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import vorex
import vorex.batch
from pairs import make_pair, make_truth, score

POLL = 0.1  # seconds between looks at what a process does
MEASURED = ["seconds", "nbr_verts", "lbfgs_status", "min_d", "max_d", "warnings"]
SETTINGS = ["min_d", "max_d", "iterations", "radius", "spatial", "lam"]
# left, right, output, then SETTINGS; pair 4's right image is corrupt.
PAIRS = [
    ("0_left.png", "0_right.png", "0.png", "0", "16", "40", "", "", ""),
    ("1_left.png", "1_right.png", "1.png", "0", "16", "40", "2", "", "1.0"),
    ("2_left.png", "2_right.png", "2.npy", "0", "16", "40", "", "", ""),
    ("3_left.png", "bad_right.png", "3.png", "0", "16", "40", "", "", ""),
    ("4_left.png", "4_right.png", "4.tiff", "-2", "20", "40", "", "4", ""),
]


def write_batch(folder, outputs="out"):
    """The pairs' images under folder/pairs and a manifest writing into
    folder/<outputs>; returns the manifest's path."""
    (folder / "pairs").mkdir(exist_ok=True)
    for i in range(len(PAIRS)):
        left, right = make_pair(seed=20 + i)
        vorex.write_image(folder / "pairs" / f"{i}_left.png", left)
        vorex.write_image(folder / "pairs" / f"{i}_right.png", right)
    (folder / "pairs" / "bad_right.png").write_bytes(b"\x89PNG\r\n\x1a\nnot really")
    manifest = folder / f"{outputs}.csv"
    with open(manifest, "w", newline="") as f:
        writer = csv.writer(f)
        writer.writerow(["left", "right", "output"] + SETTINGS)
        for left, right, output, *values in PAIRS:
            writer.writerow([f"pairs/{left}", f"pairs/{right}", f"{outputs}/{output}"] + values)
    return manifest


def expected_output(folder, i):
    """What the batch must write for pair i, computed in this process."""
    left, right, output, *values = PAIRS[i]
    settings = {k: (float(v) if k == "lam" else int(v)) for k, v in zip(SETTINGS, values) if v}
    result = vorex.disparity(vorex.read_image(folder / "pairs" / left),
                             vorex.read_image(folder / "pairs" / right),
                             settings.pop("min_d"), settings.pop("max_d"), **settings)
    return result.disparity if output.endswith(".npy") else result.map8


def read_output(path):
    return np.load(path) if path.suffix == ".npy" else vorex.read_image(path)[..., 0]


def summary_of(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def run_cli(*args):
    return subprocess.run([sys.executable, "-m", "vorex.batch", *map(str, args)],
                          capture_output=True, text=True, timeout=300)


def check_batch(folder, outputs, rows):
    """Four pairs written as computed alone, the corrupt one reported."""
    assert [r["status"] for r in rows] == ["ok", "ok", "ok", "failed", "ok"]
    assert "bad_right.png" in rows[3]["error"]
    assert not (folder / outputs / "3.png").exists()
    for i in (0, 1, 2, 4):
        assert int(rows[i]["nbr_verts"]) > 0 and rows[i]["error"] == ""
        np.testing.assert_array_equal(read_output(folder / outputs / PAIRS[i][2]),
                                      expected_output(folder, i), err_msg=f"pair {i}")
    assert (rows[4]["min_d"], rows[4]["max_d"]) == ("-2", "20")


def test_local_batch_reports_the_bad_pair_and_skips_on_rerun(tmp_path):
    manifest = write_batch(tmp_path)
    run = run_cli(manifest, "--workers", 2)
    assert run.returncode == 1, run.stderr
    lines = run.stdout.splitlines()
    assert sorted(line.split("]")[0] for line in lines[:5]) == [f"[{k}/5" for k in range(1, 6)]
    assert lines[-1].startswith("5 pairs: 4 ok, 0 skipped, 1 failed")
    check_batch(tmp_path, "out", summary_of(tmp_path / "out_summary.csv"))

    written = {p.name: p.read_bytes() for p in (tmp_path / "out").iterdir()}
    first = summary_of(tmp_path / "out_summary.csv")
    for _ in range(2):  # a skipped pair keeps what the first run measured, the range above all
        rows = vorex.batch.run(str(manifest), workers=2, progress=None)
        assert [r["status"] for r in rows] == ["skipped", "skipped", "skipped", "failed", "skipped"]
        for before, after in zip(first, summary_of(tmp_path / "out_summary.csv")):
            if after["status"] == "skipped":
                assert [after[c] for c in MEASURED] == [before[c] for c in MEASURED], after
    assert [p.name for p in tmp_path.iterdir() if p.name.startswith(".")] == []
    rows = vorex.batch.run(str(manifest), workers=2, progress=None, force=True)
    assert [r["status"] for r in rows] == ["ok", "ok", "ok", "failed", "ok"]
    assert {p.name: p.read_bytes() for p in (tmp_path / "out").iterdir()} == written


def test_dask_cluster_writes_what_the_local_pool_writes(tmp_path):
    distributed = pytest.importorskip("distributed")
    local = write_batch(tmp_path, "local")
    on_cluster = write_batch(tmp_path, "cluster")
    assert vorex.batch.run(str(local), workers=2, progress=None)[3]["status"] == "failed"

    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address="127.0.0.1:0") as cluster:
        run = run_cli(on_cluster, "--scheduler", cluster.scheduler_address)
    assert run.returncode == 1, run.stderr
    check_batch(tmp_path, "cluster", summary_of(tmp_path / "cluster_summary.csv"))
    for _, _, output, *_ in PAIRS:
        assert ((tmp_path / "cluster" / output).exists() ==
                (tmp_path / "local" / output).exists())
        if (tmp_path / "local" / output).exists():
            assert ((tmp_path / "cluster" / output).read_bytes() ==
                    (tmp_path / "local" / output).read_bytes()), output


# (one line of the manifest after its header, words of the pair's error)
BAD_LINES = [
    ("pairs/0_left.png,pairs/0_right.png,out/a.png,0,16,x,", "iterations: 'x' is not an integer"),
    ("pairs/0_left.png,pairs/0_right.png,out/a.png,0,16,10,0.5", "radius: '0.5' is not an integer"),
    ("pairs/0_left.png,pairs/0_right.png,out/a.bmp,0,16,10,", "the extension must be npy, pfm, or tiff"),
    ("pairs/0_left.png,pairs/0_right.png,out/b.png,0,,10,", "give both or neither"),
    ("pairs/0_left.png,pairs/0_right.png,out/c.png,0,16,-1,", "max_iterations: -1 is outside"),
    ("pairs/0_left.png,pairs/0_right.png,out/l.png,16,0,10,", "a reversed range"),
    ("pairs/1_left.png,pairs/1_right.png,out/r.png,0,16,10,3", "radius: 3 is not one of"),
    ("pairs/none.png,pairs/0_right.png,out/d.png,0,16,10,", "none.png"),
    ("pairs/0_left.png,pairs/0_right.png,out/e.png,0,16,10,,,,,extra", "more cells than the header"),
    (",pairs/0_right.png,out/f.png,0,16,10,", "left: empty"),
    ("pairs/0_left.png,pairs/0_right.png,out/g.png,0,16,10,,12", "bits: '12' is not 8 or 16"),
    ("pairs/0_left.png,pairs/0_right.png,out/h.tif,0,16,10,,16",
     "bits: 16 writes a 16-bit PNG: the output out/h.tif must end in .png"),
    ("pairs/0_left.png,pairs/0_right.png,out/i.pfm,0,16,10,,8", "bits: out/i.pfm holds floats"),
    ("pairs/0_left.png,pairs/0_right.png,out/j.png,-2,16,10,,16",
     "out/j.png: a 16-bit map holds disparities 0 to 255 only, and the range is -2..16; give "
     "min_d and max_d within 0..255, or write a .pfm map instead"),
    ("pairs/0_left.png,pairs/0_right.png,out/k.png,0,16,10,,,out/k.jpg",
     "colour: out/k.jpg: a colour picture is a PNG: the name must end in .png"),
    ("pairs/0_left.png", "the line has 1 of the header's 10 cells: no right, output"),
    ("pairs/0_left.png,pairs/0_right.png,out/\x1b[2Jl\x07.bmp,0,16,10,",
     "output: out/\\x1b[2Jl\\x07.bmp: the extension must be npy"),
]


def test_bad_lines_fail_alone(tmp_path):
    write_batch(tmp_path)
    manifest = tmp_path / "bad.csv"
    header = "left,right,output,min_d,max_d,iterations,radius,bits,colour,data_term"
    good = "pairs/0_left.png,pairs/0_right.png,out/good.png,0,16,10,"
    comments = ["# pairs to retry", " #pairs/1_left.png,pairs/1_right.png,out/c.png,0,16,10,"]
    manifest.write_text("\n".join([header, good] + comments +
                                   [line for line, _ in BAD_LINES]) + "\n")
    said = []
    rows = vorex.batch.run(str(manifest), workers=1, progress=said.append)
    assert len(rows) == 1 + len(BAD_LINES)
    assert rows[0]["status"] == "ok" and rows[0]["warnings"] == ""
    for row, (line, words) in zip(rows[1:], BAD_LINES):
        assert row["status"] == "failed", line
        assert words in row["error"], (line, row["error"])
    assert sorted(p.name for p in (tmp_path / "out").iterdir()) == ["good.png"]
    # Each line names the pair's output, or its place when it has none; nothing unprintable.
    assert all(line.isprintable() for line in said), said
    alone = [line for line, _ in BAD_LINES].index("pairs/0_left.png")
    assert any(line.endswith(f"] failed  pair {alone + 2} (line {alone + 5}): the line has 1 of "
                             "the header's 10 cells: no right, output") for line in said), said


@pytest.mark.parametrize("text, words", [
    (None, "No such file"),
    ("", "missing column left, right, output"),
    ("left,right\na.png,b.png\n", "missing column output"),
    ("left,right,output,lambda\n", "unknown column lambda"),
    ("left,right,output,radius,radius\na.png,b.png,c.png,2,4\n", "column radius given twice"),
    ('left,right,output\n"a.png,b.png,c.png\n',
     "m.csv: line 2: a quote is opened and never closed"),
    ('left,right,output\n# a cell over two lines\n"a\nb.png",b.png,c.png\n"d.png,e.png,f.png\n',
     "m.csv: line 5: a quote is opened and never closed"),
    ('left,right,output\n\na.png,"b.png"x,c.png\n',
     "m.csv: line 3: not a CSV line: ',' expected after '\"'"),
    ("left,right,output,a\x00b\x1b[2J\n", "unknown column a\\x00b\\x1b[2J (columns: "),
])
def test_unusable_manifest_exits_2(tmp_path, capsys, text, words):
    manifest = tmp_path / "m.csv"
    if text is not None:
        manifest.write_text(text)
    assert vorex.batch.main([str(manifest)]) == 2
    err = capsys.readouterr().err
    assert words in err
    assert err.endswith("\n") and err[:-1].isprintable(), err


# (output, bits, colour picture): each written through a symbolic link to a stale file, through
# a link to a file not there yet, and over a file of mode 600; the summary is a link to a file
# of mode 600.
THROUGH = [
    ("m.pfm", "", ""),
    ("m.png", "", "c.png"),
    ("m.npy", "", ""),
    ("m16.png", "16", ""),
]
WAYS = ("link", "new", "kept")


def test_files_are_written_as_the_tool_writes_them_through_links_keeping_the_mode(tmp_path):
    left, right = make_pair(seed=40)
    vorex.write_image(tmp_path / "left.png", left)
    vorex.write_image(tmp_path / "right.png", right)
    (tmp_path / "shared").mkdir()

    def prepare(way, name):
        if way == "kept":
            (tmp_path / name).write_bytes(b"stale")
            os.chmod(tmp_path / name, 0o600)
            return
        if way == "link":
            (tmp_path / "shared" / name).write_bytes(b"stale")
            os.chmod(tmp_path / "shared" / name, 0o600)
        (tmp_path / name).symlink_to(f"shared/{name}")

    lines = ["left,right,output,min_d,max_d,bits,colour"]
    for output, bits, colour in THROUGH:
        for way in WAYS:
            picture = f"{way}_{colour}" if colour else ""
            for name in [f"{way}_{output}"] + ([picture] if picture else []):
                prepare(way, name)
            lines.append(f"left.png,right.png,{way}_{output},0,16,{bits},{picture}")
    (tmp_path / "m.csv").write_text("\n".join(lines) + "\n")
    prepare("link", "s.csv")
    rows = vorex.batch.run(str(tmp_path / "m.csv"), workers=2, progress=None, force=True,
                           summary=str(tmp_path / "s.csv"))
    assert [r["status"] for r in rows] == ["ok"] * len(rows), [r["error"] for r in rows]

    result = vorex.disparity(left, right, 0, 16)
    for output, bits, colour in THROUGH:
        expected = tmp_path / ("expected" + os.path.splitext(output)[1])
        if output.endswith(".npy"):
            np.save(expected, result.disparity)
        else:
            vorex.write_map(expected, result, sixteen_bit=bits == "16")
        vorex.write_colour(tmp_path / "expected_colour.png", result)
        for way in WAYS:
            for name, want in [(f"{way}_{output}", expected)] + \
                    ([(f"{way}_{colour}", tmp_path / "expected_colour.png")] if colour else []):
                path = tmp_path / name
                if way == "kept":
                    assert not path.is_symlink(), name
                else:
                    assert os.readlink(path) == f"shared/{name}", name
                    path = tmp_path / "shared" / name
                if way != "new":
                    assert stat.S_IMODE(path.stat().st_mode) == 0o600, name
                assert path.read_bytes() == want.read_bytes(), name
    assert os.readlink(tmp_path / "s.csv") == "shared/s.csv"
    assert stat.S_IMODE((tmp_path / "shared" / "s.csv").stat().st_mode) == 0o600
    assert summary_of(tmp_path / "s.csv") == [{k: str(v) for k, v in r.items()} for r in rows]
    assert [p.name for p in tmp_path.rglob(".*")] == []


# (output, whether it is a map's name): capitals as the library takes them, png or PNG and
# pfm or PFM but not Png; npy the same.
CAPITALS = [("m.NPY", True), ("m.PFM", True), ("m.PNG", True), ("m.TIFF", True),
            ("m.Npy", False), ("m.Png", False)]


def test_extensions_are_taken_in_capitals_as_the_library_takes_them(tmp_path):
    left, right = make_pair(seed=41)
    vorex.write_image(tmp_path / "left.png", left)
    vorex.write_image(tmp_path / "right.png", right)
    (tmp_path / "m.csv").write_text("left,right,output,min_d,max_d\n" + "".join(
        f"left.png,right.png,{output},0,16\n" for output, _ in CAPITALS))
    rows = vorex.batch.run(str(tmp_path / "m.csv"), workers=2, progress=None)
    for row, (output, taken) in zip(rows, CAPITALS):
        if taken:
            assert row["status"] == "ok", row
        else:
            assert row["status"] == "failed" and row["error"] == (
                f"output: {output}: the extension must be npy, pfm, or tiff, tif, png, jpeg or "
                "jpg (or in capitals)"), row
            assert not (tmp_path / output).exists()
    np.testing.assert_array_equal(np.load(tmp_path / "m.NPY"),
                                  vorex.disparity(left, right, 0, 16).disparity)


# (what a future left alone holds, whether asyncio's report of it is shown)
@pytest.mark.parametrize("exception, reported", [
    (TimeoutError("Timeout"), False),  # as Dask's batched sending leaves it when its loop stops
    (ValueError("a real fault"), True),
])
def test_a_timeout_left_as_the_dask_loop_stops_is_not_reported(caplog, exception, reported):
    vorex.batch.cluster.quiet_lost_timeouts()
    loop = asyncio.new_event_loop()
    try:
        future = loop.create_future()
        future.set_exception(exception)
        del future  # never retrieved
        gc.collect()
    finally:
        loop.close()
    assert any(r.getMessage().startswith("Future exception was never retrieved")
               for r in caplog.records) == reported


P0 = "pairs/0_left.png,pairs/0_right.png"
P1 = "pairs/1_left.png,pairs/1_right.png"
# (the manifest's lines after its header left,right,output,colour, options, what the refusal
# says). Beside the pairs are symlink.png -> pairs/1_left.png, hardlink.png (pairs/1_right.png),
# outlink -> out and a folder folder.png.
REFUSALS = [
    ([f"{P0},pairs/1_left.png", f"{P1},out/1.png"], [],
     "m.csv: pair 1 (line 2): the output pairs/1_left.png would replace the left image of "
     "pair 2 (line 3); choose another name"),
    ([f"{P0},./pairs/1_right.png", f"{P1},out/1.png"], [],
     "the output ./pairs/1_right.png would replace the right image of pair 2 (line 3)"),
    ([f"{P1},out/1.png", f"{P0},symlink.png"], [],
     "pair 2 (line 3): the output symlink.png would replace the left image of pair 1 (line 2)"),
    ([f"{P0},hardlink.png", f"{P1},out/1.png"], [],
     "pair 1 (line 2): the output hardlink.png would replace the right image of pair 2"),
    ([f"{P0},pairs/0_right.png"], [], "the output pairs/0_right.png would replace its own right"),
    ([f"{P0},out/x.png", f"{P1},outlink/x.png"], [],
     "pair 2 (line 3): the output outlink/x.png is also the output of pair 1 (line 2) (out/x.png)"),
    (["# two pairs, one output", f"{P0},out/x.png", f"{P1},out/x.png"], [],
     "pair 2 (line 4): the output out/x.png is also the output of pair 1 (line 3)\n"),
    ([f"{P0},folder.png"], [], "pair 1 (line 2): the output folder.png is a folder"),
    ([f"{P0},out/0.png"], ["--summary", "m.csv"], "--summary m.csv would replace the manifest"),
    ([f"{P0},out/0.png"], ["--summary", "./pairs/0_right.png"],
     "--summary ./pairs/0_right.png would replace the right image of pair 1 (line 2)"),
    ([f"{P0},out/0.png"], ["--summary", "outlink/0.png"],
     "--summary outlink/0.png is the output of pair 1 (line 2)"),
    ([f"{P0},out/0.png"], ["--summary", "folder.png"], "--summary folder.png is a folder"),
    ([f"{P0},out/0.png"], ["--summary", "nowhere/s.csv"], "--summary nowhere/s.csv: there is no "),
    ([f"{P0},out/0.png,pairs/1_left.png", f"{P1},out/1.png"], [],
     "pair 1 (line 2): the picture pairs/1_left.png would replace the left image of pair 2 "
     "(line 3); choose another name"),
    ([f"{P1},out/1.png,symlink.png"], [],
     "pair 1 (line 2): the picture symlink.png would replace its own left image"),
    ([f"{P0},out/0.png,out/1.png", f"{P1},out/1.png"], [],
     "pair 2 (line 3): the output out/1.png is also the picture of pair 1 (line 2)\n"),
    ([f"{P0},out/0.png,out/c.png", f"{P1},out/1.png,outlink/c.png"], [],
     "pair 2 (line 3): the picture outlink/c.png is also the picture of pair 1 (line 2) "
     "(out/c.png)"),
    ([f"{P0},out/0.png,./out/0.png"], [],
     "pair 1 (line 2): the picture ./out/0.png is also its own output (out/0.png)"),
    ([f"{P0},out/0.png,folder.png"], [], "pair 1 (line 2): the picture folder.png is a folder"),
    ([f"{P0},out/0.png,out/c.png"], ["--summary", "out/c.png"],
     "--summary out/c.png is the picture of pair 1 (line 2)"),
    # The manifest is an input too.
    ([f"{P0},manlink.png"], [],
     "pair 1 (line 2): the output manlink.png would replace the manifest; choose another name"),
    # The page's folder is its own: its pictures would replace what lies there.
    (["r_files/pair0001_colour.png,pairs/0_right.png,out/0.png"], ["--report", "r.html"],
     "--report r.html: its pictures' folder r_files holds the left image of pair 1 (line 2)"),
    ([f"{P0},r_files/pair0001_left.png"], ["--report", "r.html"],
     "--report r.html: its pictures' folder r_files holds the output of pair 1 (line 2)"),
    ([f"{P0},out/0.png"], ["--report", "r.html", "--summary", "r_files/s.csv"],
     "--report r.html: its pictures' folder r_files holds the summary"),
    pytest.param([f"{P0},out/0.png"], ["--summary", "locked/s.csv"],
                 "--summary locked/s.csv cannot be written (permission denied)",
                 marks=pytest.mark.skipif(os.geteuid() == 0, reason="root writes anywhere")),
]


def files_under(folder):
    return {str(p.relative_to(folder)): p.read_bytes() if p.is_file() else None
            for p in folder.rglob("*")}


@pytest.mark.parametrize("lines, options, words", REFUSALS)
def test_batch_that_would_write_over_its_own_files_is_refused(tmp_path, monkeypatch, capsys,
                                                              lines, options, words):
    write_batch(tmp_path)
    monkeypatch.chdir(tmp_path)
    (tmp_path / "symlink.png").symlink_to("pairs/1_left.png")
    os.link(tmp_path / "pairs" / "1_right.png", tmp_path / "hardlink.png")
    (tmp_path / "out").mkdir()
    (tmp_path / "outlink").symlink_to("out")
    (tmp_path / "folder.png").mkdir()
    (tmp_path / "locked").mkdir(mode=0o555)
    (tmp_path / "manlink.png").symlink_to("m.csv")
    (tmp_path / "r_files").mkdir()
    shutil.copy(tmp_path / "pairs" / "0_left.png", tmp_path / "r_files" / "pair0001_colour.png")
    (tmp_path / "m.csv").write_text("\n".join(["left,right,output,colour"] + lines) + "\n")
    before = files_under(tmp_path)
    assert vorex.batch.main(["m.csv", "--force", "--workers", "1"] + options) == 2
    assert words in capsys.readouterr().err
    assert files_under(tmp_path) == before


def make_pairs(folder, count, width=64, height=48):
    """count pairs under folder/pairs and a manifest m.csv writing out/<i>.png."""
    (folder / "pairs").mkdir()
    lines = ["left,right,output,min_d,max_d"]
    for i in range(count):
        left, right = make_pair(width, height, seed=i)
        vorex.write_image(folder / "pairs" / f"{i}_left.png", left)
        vorex.write_image(folder / "pairs" / f"{i}_right.png", right)
        lines.append(f"pairs/{i}_left.png,pairs/{i}_right.png,out/{i}.png,0,16")
    (folder / "m.csv").write_text("\n".join(lines) + "\n")
    return folder / "m.csv"


def children(pid):
    found = []
    for entry in os.listdir("/proc"):
        with contextlib.suppress(OSError, ValueError, IndexError):
            with open(f"/proc/{entry}/stat") as f:
                if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                    found.append(int(entry))
    return found


def alive(pid):
    """Running, not a zombie waiting for its parent."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def test_a_worker_that_dies_fails_its_own_pair_alone(tmp_path, monkeypatch):
    manifest = make_pairs(tmp_path, 4)
    compute = vorex.batch.run_pair

    def dying(task):  # the workers are forked from here, so they run this
        if task["pair"] == 2:  # dies halfway through writing its map, as the library names it
            folder, name = os.path.split(task["output_path"])
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, f".{name}.{os.getpid()}-0.part"), "wb") as f:
                f.write(b"\x89PNG")
            os.kill(os.getpid(), signal.SIGKILL)
        return compute(task)

    monkeypatch.setattr(vorex.batch, "run_pair", dying)
    rows = vorex.batch.run(str(manifest), workers=2, progress=None)
    assert [r["status"] for r in rows] == ["ok", "failed", "ok", "ok"]
    assert rows[1]["error"] == "the worker process ended (killed by SIGKILL)"
    assert sorted(p.name for p in (tmp_path / "out").iterdir()) == ["0.png", "2.png", "3.png"]


# (signal, sent to the batch's whole process group as a terminal's Ctrl-C is, exit status)
@pytest.mark.parametrize("signum, group, status", [
    (signal.SIGINT, True, 130),
    (signal.SIGTERM, False, 143),
    (signal.SIGKILL, False, -signal.SIGKILL),
])
def test_stopped_batch_takes_its_workers_with_it(tmp_path, signum, group, status):
    count = 10
    manifest = make_pairs(tmp_path, count, 160, 120)
    # Files, not pipes: workers left running would hold a pipe open.
    stdout, stderr = tmp_path / "stdout", tmp_path / "stderr"
    with open(stdout, "w") as out, open(stderr, "w") as err:
        batch = subprocess.Popen([sys.executable, "-m", "vorex.batch", str(manifest),
                                  "--workers", "2"], stdout=out, stderr=err,
                                 start_new_session=True)
    workers = []
    try:
        deadline = time.monotonic() + 60
        while not stdout.read_text() and batch.poll() is None and time.monotonic() < deadline:
            time.sleep(0.01)
        assert stdout.read_text().startswith(f"[1/{count}] ok")
        workers = children(batch.pid)
        assert len(workers) == 2
        (os.killpg if group else os.kill)(batch.pid, signum)
        batch.wait(timeout=60)
        deadline = time.monotonic() + 10
        while any(map(alive, workers)) and time.monotonic() < deadline:
            time.sleep(0.05)
        assert [pid for pid in workers if alive(pid)] == []
    finally:
        for pid in [batch.pid] + workers:
            with contextlib.suppress(OSError):
                os.kill(pid, signal.SIGKILL)
        batch.wait()
    out, err = stdout.read_text(), stderr.read_text()
    assert batch.returncode == status, err
    assert "Traceback" not in out + err
    names = {p.name for p in (tmp_path / "out").iterdir()} if (tmp_path / "out").exists() else set()
    done = {name for name in names if not name.startswith(".")}
    # SIGKILL leaves no time to tidy up: a worker killed while it wrote a map may
    # leave its hidden temporary file, never a map under its own name.
    assert names == done or signum == signal.SIGKILL, names
    for name in done:  # only whole maps, under their own names
        assert vorex.read_image(tmp_path / "out" / name).shape == (120, 160, 3), name
    if signum != signal.SIGKILL:  # which leaves no time to tidy up
        assert err.splitlines() == [err.splitlines()[0]]
        assert err.startswith(f"stopped by {signum.name}: {count} pairs: {len(done)} ok, ")
        rows = summary_of(tmp_path / "m_summary.csv")
        assert {r["output"][4:] for r in rows if r["status"] == "ok"} == done
        assert all(r["status"] == "not run" for r in rows if r["output"][4:] not in done)
    assert 0 < len(done) < count

    rows = vorex.batch.run(str(manifest), workers=2, progress=None)
    assert [r["status"] for r in rows] == \
        ["skipped" if f"{i}.png" in done else "ok" for i in range(count)]
    for i in range(count):
        assert vorex.read_image(tmp_path / "out" / f"{i}.png").shape == (120, 160, 3)


@contextlib.contextmanager
def slow_to_answer(address, delay):
    """The address of a proxy to the Dask scheduler at `address` that puts its
    first connection through only after `delay` seconds: a scheduler that is
    there but slow to answer, as on a loaded machine."""
    host, port = address.rsplit("/", 1)[1].rsplit(":", 1)
    listener = socket.create_server(("127.0.0.1", 0))
    listener.settimeout(POLL)
    closing = threading.Event()

    def pump(source, sink):
        with contextlib.suppress(OSError):
            while data := source.recv(65536):
                sink.sendall(data)
        with contextlib.suppress(OSError):
            sink.shutdown(socket.SHUT_WR)

    def serve():
        late = delay
        while not closing.is_set():
            try:
                near, _ = listener.accept()
            except TimeoutError:
                continue
            closing.wait(late)
            late = 0
            far = socket.create_connection((host, int(port)))
            for source, sink in ((near, far), (far, near)):
                threading.Thread(target=pump, args=(source, sink), daemon=True).start()

    server = threading.Thread(target=serve, daemon=True)
    server.start()
    try:
        yield f"tcp://127.0.0.1:{listener.getsockname()[1]}"
    finally:
        closing.set()
        server.join()
        listener.close()


# (what is at the address, --wait, what the batch says, what it does not say). The notice
# that it waits for the scheduler comes after vorex.batch.SCHEDULER_PATIENCE seconds.
SCHEDULERS = [
    ("a scheduler without workers, slow to answer", 4,
     ["waiting for a Dask worker to join tcp://127.0.0.1:",
      "error: no Dask worker at tcp://127.0.0.1:"],
     ["waiting for the Dask scheduler"]),
    ("a closed port", vorex.batch.SCHEDULER_PATIENCE + 1,
     ["waiting for the Dask scheduler at tcp://127.0.0.1:",
      "error: no Dask scheduler answered at tcp://127.0.0.1:"], []),
    ("a malformed address", 2, ["error: --scheduler tcp://127.0.0.1:x: "], []),
]


@pytest.mark.parametrize("where, wait, words, unsaid", SCHEDULERS)
def test_dask_scheduler_that_runs_no_pair_ends_the_batch_in_one_line(tmp_path, where, wait,
                                                                       words, unsaid):
    distributed = pytest.importorskip("distributed")
    manifest = make_pairs(tmp_path, 2)
    with contextlib.ExitStack() as stack:
        if where.startswith("a scheduler without workers"):
            address = stack.enter_context(distributed.LocalCluster(
                n_workers=0, host="127.0.0.1", dashboard_address="127.0.0.1:0")).scheduler_address
            address = stack.enter_context(slow_to_answer(address, 2))  # more than a second
        elif where == "a closed port":  # bound, never listening: refused
            closed = stack.enter_context(socket.socket())
            closed.bind(("127.0.0.1", 0))
            address = f"tcp://127.0.0.1:{closed.getsockname()[1]}"
        else:
            address = "tcp://127.0.0.1:x"
        run = run_cli(manifest, "--scheduler", address, "--wait", wait)
    assert run.returncode == 2, run.stderr
    assert "Traceback" not in run.stderr
    errors = [line for line in run.stderr.splitlines() if line.startswith("error:")]
    assert errors == [run.stderr.splitlines()[-1]]
    for w in words:
        assert w in run.stderr
    for w in unsaid:
        assert w not in run.stderr
    assert not (tmp_path / "out").exists()
    rows = summary_of(tmp_path / "m_summary.csv")
    assert [r["status"] for r in rows] == ["not run", "not run"]
    assert errors[0][len("error: "):] == rows[0]["error"]


def until(condition, process, what):
    """condition()'s first true value while `process` runs, within a minute."""
    deadline = time.monotonic() + 60
    while not (value := condition()):
        assert process.poll() is None, f"the batch ended before {what}"
        assert time.monotonic() < deadline, f"no {what} within a minute"
        time.sleep(POLL)
    return value


def open_for_writing(fifo):
    """A FIFO's writing end once a reader has opened it, else None."""
    try:
        return os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
    except OSError:  # ENXIO: nobody reads it yet
        return None


def test_stopped_dask_batch_records_the_map_being_written_and_lets_no_other_be_written(
        tmp_path):
    distributed = pytest.importorskip("distributed")
    # Pair 1 writes its map into a FIFO that the test drains only once the batch is
    # stopped, and that holds less than the map: the map is being written at the stop.
    # Pair 2 reads its left image from a FIFO that the test fills only then: it computes
    # after the stop.
    (tmp_path / "pairs").mkdir()
    (tmp_path / "out").mkdir()
    left, right = make_pair(200, 150, seed=5)
    vorex.write_image(tmp_path / "pairs" / "left.png", left)
    vorex.write_image(tmp_path / "pairs" / "right.png", right)
    os.mkfifo(tmp_path / "out" / "written.pfm")
    os.mkfifo(tmp_path / "pairs" / "late.png")
    (tmp_path / "m.csv").write_text("left,right,output,min_d,max_d\n"
                                    "pairs/left.png,pairs/right.png,out/written.pfm,0,16\n"
                                    "pairs/late.png,pairs/right.png,out/late.png,0,16\n")
    stderr = tmp_path / "stderr"
    drain = os.open(tmp_path / "out" / "written.pfm", os.O_RDONLY | os.O_NONBLOCK)
    fill, written = None, b""
    # The worker in this process (processes=False): leaving the cluster waits for pair 2.
    with distributed.LocalCluster(n_workers=1, threads_per_worker=2, processes=False,
                                  protocol="tcp://", host="127.0.0.1",
                                  dashboard_address="127.0.0.1:0") as cluster:
        with open(stderr, "w") as err:
            batch = subprocess.Popen([sys.executable, "-m", "vorex.batch", "m.csv", "--force",
                                      "--scheduler", cluster.scheduler_address],
                                     cwd=tmp_path, stdout=subprocess.DEVNULL, stderr=err)
        try:
            until(lambda: select.select([drain], [], [], 0)[0], batch, "map being written")
            fill = until(lambda: open_for_writing(tmp_path / "pairs" / "late.png"), batch,
                         "image being read")
            batch.send_signal(signal.SIGINT)
            until(lambda: "stopping: " in stderr.read_text(), batch, "stop")
            os.set_blocking(fill, True)
            os.write(fill, (tmp_path / "pairs" / "left.png").read_bytes())
            os.close(fill)
            fill = None
            os.set_blocking(drain, True)
            while chunk := os.read(drain, 65536):
                written += chunk
            batch.wait(timeout=60)
        finally:
            batch.kill()
            batch.wait()
            if fill is None:  # pair 2 may wait for its image still: none ends its read
                fill = open_for_writing(tmp_path / "pairs" / "late.png")
            if fill is not None:
                os.close(fill)
            os.close(drain)
    err = stderr.read_text()
    assert batch.returncode == 130, err
    assert err.splitlines() == [
        "stopping: waiting for 1 map being written on the cluster (Ctrl-C again leaves them)",
        "stopped by SIGINT: 2 pairs: 1 ok, 0 skipped, 0 failed, 1 not run; summary in "
        "m_summary.csv"]
    rows = summary_of(tmp_path / "m_summary.csv")
    assert [(r["status"], r["min_d"], r["max_d"]) for r in rows] == \
        [("ok", "0", "16"), ("not run", "", "")]
    assert written.startswith(b"Pf\n200 150\n") and len(written) > 200 * 150 * 4
    # Pair 2 has been computed: leaving the cluster waited for it.
    assert sorted(p.name for p in (tmp_path / "out").iterdir()) == ["written.pfm"]


def test_data_term_column_chooses_the_term(tmp_path):
    write_batch(tmp_path)
    manifest = tmp_path / "terms.csv"
    manifest.write_text("left,right,output,min_d,max_d,data_term\n"
                        "pairs/0_left.png,pairs/0_right.png,out/cost.npy,0,16,cost\n"
                        "pairs/0_left.png,pairs/0_right.png,out/bounds.npy,0,16,bounds\n"
                        "pairs/0_left.png,pairs/0_right.png,out/bad.npy,0,16,sgm\n")
    rows = vorex.batch.run(str(manifest), workers=1, progress=None)
    assert [r["status"] for r in rows] == ["ok", "ok", "failed"]
    assert "data_term: 'sgm' is neither 'cost' nor 'bounds'" in rows[2]["error"]
    left = vorex.read_image(tmp_path / "pairs" / "0_left.png")
    right = vorex.read_image(tmp_path / "pairs" / "0_right.png")
    for term in ("cost", "bounds"):
        np.testing.assert_array_equal(np.load(tmp_path / "out" / f"{term}.npy"),
                                      vorex.disparity(left, right, 0, 16,
                                                      data_term=term).disparity, err_msg=term)


# (output, min_d, max_d, bits, colour): every kind of map of one pair; the last one's range
# is suggested before the computation, as a 16-bit map needs it checked.
FORMATS = [
    ("m.npy", "0", "16", "", ""),
    ("m.pfm", "0", "16", "", "pictures/m.png"),
    ("m.png", "0", "16", "", ""),
    ("m.tif", "0", "16", "8", ""),
    ("m.jpg", "0", "16", "", ""),
    ("m16.png", "0", "16", "16", ""),
    ("s16.png", "", "", "16", "pictures/s16.png"),
]


def test_every_map_is_the_modules_and_scores_alone(tmp_path, vorex_eval):
    left, right = make_pair(seed=30)
    vorex.write_image(tmp_path / "left.png", left)
    vorex.write_image(tmp_path / "right.png", right)
    vorex.write_image(tmp_path / "truth.png", make_truth())
    lines = ["left,right,output,min_d,max_d,bits,colour,iterations"]
    lines += [f"left.png,right.png,out/{o},{lo},{hi},{bits},{colour},40"
              for o, lo, hi, bits, colour in FORMATS]
    (tmp_path / "m.csv").write_text("\n".join(lines) + "\n")
    rows = vorex.batch.run(str(tmp_path / "m.csv"), workers=2, progress=None)
    assert [r["status"] for r in rows] == ["ok"] * len(FORMATS), [r["error"] for r in rows]

    given = vorex.disparity(left, right, 0, 16, iterations=40)
    suggested = vorex.disparity(left, right, iterations=40)
    assert (int(rows[-1]["min_d"]), int(rows[-1]["max_d"])) == (suggested.min_d, suggested.max_d)
    floats = score(vorex_eval, tmp_path / "out" / "m.npy", tmp_path / "truth.png")
    for output, lo, _, bits, colour in FORMATS:
        result = given if lo else suggested
        written = tmp_path / "out" / output
        expected = tmp_path / ("expected" + written.suffix)
        if output.endswith(".npy"):
            np.testing.assert_array_equal(np.load(written), result.disparity)
        else:
            vorex.write_map(expected, result, sixteen_bit=bits == "16")
            assert written.read_bytes() == expected.read_bytes(), output
        if colour:
            vorex.write_colour(tmp_path / "expected.png", result)
            assert (tmp_path / colour).read_bytes() == (tmp_path / "expected.png").read_bytes()
        figures = score(vorex_eval, written, tmp_path / "truth.png")
        assert figures["pixels"] == left.shape[0] * left.shape[1], output
        # Read back as disparities: the float map's error, give or take rounding and JPEG
        # (and another run for the suggested range).
        assert abs(figures["mae"] - floats["mae"]) < (1.0 if lo else 2.0), (output, figures)

    # A pair whose picture is missing is computed again; the others are skipped.
    (tmp_path / "pictures" / "m.png").unlink()
    rows = vorex.batch.run(str(tmp_path / "m.csv"), workers=2, progress=None)
    assert [r["status"] for r in rows] == ["skipped", "ok"] + ["skipped"] * (len(FORMATS) - 2)
    assert rows[-1]["error"] == "output and picture exist (--force computes it again)"
    assert (tmp_path / "pictures" / "m.png").exists()


def test_lines_come_as_pairs_end_in_a_pipe_with_nothing_on_stderr(tmp_path):
    manifest = make_pairs(tmp_path, 1)
    # The second pair's left image is a FIFO: the batch waits on it until the test writes.
    os.mkfifo(tmp_path / "pairs" / "waiting.png")
    with open(manifest, "a") as f:
        f.write("pairs/waiting.png,pairs/0_right.png,out/waiting.png,0,16\n")
    batch = subprocess.Popen([sys.executable, "-m", "vorex.batch", str(manifest), "--workers", "1"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        first = batch.stdout.readline()
        assert first.startswith("[1/2] ok      out/0.png: ")
        assert batch.poll() is None
        with open(tmp_path / "pairs" / "waiting.png", "wb") as fifo:
            fifo.write((tmp_path / "pairs" / "0_left.png").read_bytes())
        out, err = batch.communicate(timeout=60)
    finally:
        batch.kill()
    assert batch.returncode == 0, err
    assert out.startswith("[2/2] ok      out/waiting.png: ")
    assert out.splitlines()[-1].startswith("2 pairs: 2 ok, 0 skipped, 0 failed")
    assert err == ""


@pytest.mark.parametrize("summary", ["/dev/stdout", "/dev/fd/1"])
def test_summary_goes_to_standard_output_in_a_pipe(tmp_path, summary):
    # A pipe reached by a name is no file to put a finished one in place of:
    # the summary is written into it, after the pairs' lines.
    manifest = make_pairs(tmp_path, 2)
    batch = run_cli(manifest, "--workers", "1", "--summary", summary)
    assert batch.returncode == 0, batch.stderr
    lines = batch.stdout.splitlines()
    header = ",".join(vorex.batch.SUMMARY_COLUMNS)
    assert lines.count(header) == 1, batch.stdout
    start = lines.index(header)
    rows = list(csv.DictReader(lines[start:start + 3]))
    assert [(r["pair"], r["output"], r["status"]) for r in rows] == \
        [("1", "out/0.png", "ok"), ("2", "out/1.png", "ok")]
    assert lines[-1] == f"2 pairs: 2 ok, 0 skipped, 0 failed; summary in {summary}"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["m.csv", "out", "pairs"]


def test_terminal_shows_one_line_redrawn_in_place(tmp_path):
    manifest = make_pairs(tmp_path, 3)
    (tmp_path / "pairs" / "2_right.png").unlink()
    terminal, stderr = pty.openpty()
    batch = subprocess.Popen([sys.executable, "-m", "vorex.batch", str(manifest), "--workers", "1"],
                             stdout=subprocess.PIPE, stderr=stderr, text=True)
    os.close(stderr)
    try:
        out, _ = batch.communicate(timeout=120)
    finally:
        batch.kill()
    shown = b""
    with contextlib.suppress(OSError):  # EIO once the batch has closed its side
        while chunk := os.read(terminal, 4096):
            shown += chunk
    os.close(terminal)
    assert batch.returncode == 1
    # The per-pair lines are as in a pipe.
    assert [line.split(":")[0] for line in out.splitlines()[:3]] == \
        ["[1/3] ok      out/0.png", "[2/3] ok      out/1.png", "[3/3] failed  out/2.png"]
    # Each state overwrites the last on one line, which the end leaves as it stood.
    states = shown.decode().replace("\r\n", "\n").split("\r")   # the terminal's own \r
    assert all(s.endswith("\x1b[K") for s in states[1:-1]), states
    assert states[-1].startswith("3/3 pairs done, 1 failed, 0:0") and states[-1].endswith("\x1b[K\n")
    assert any(s.startswith("1/3 pairs done, 0 failed, ") and " left" in s for s in states)


def test_preset_column_names_the_settings(tmp_path):
    write_batch(tmp_path)
    manifest = tmp_path / "presets.csv"
    manifest.write_text("left,right,output,min_d,max_d,preset\n"
                        "pairs/0_left.png,pairs/0_right.png,out/fast.npy,0,16,fast\n"
                        "pairs/0_left.png,pairs/0_right.png,out/bad.npy,0,16,quick\n")
    rows = vorex.batch.run(str(manifest), workers=1, progress=None)
    assert [r["status"] for r in rows] == ["ok", "failed"]
    assert "preset: 'quick' is not one of fast, default, accurate, bounds" in rows[1]["error"]
    left = vorex.read_image(tmp_path / "pairs" / "0_left.png")
    right = vorex.read_image(tmp_path / "pairs" / "0_right.png")
    np.testing.assert_array_equal(np.load(tmp_path / "out" / "fast.npy"),
                                  vorex.disparity(left, right, 0, 16, preset="fast").disparity)


def test_threads_column_and_option_change_no_map(tmp_path):
    write_batch(tmp_path)
    manifest = tmp_path / "threads.csv"
    # Rows alternate between ranges, terms and sizes, so that a worker's kept
    # Matcher takes each pair's settings; the refused rows fail alone.
    manifest.write_text("left,right,output,min_d,max_d,data_term,threads\n"
                        "pairs/0_left.png,pairs/0_right.png,out/a.npy,0,16,,1\n"
                        "pairs/1_left.png,pairs/1_right.png,out/b.npy,-2,20,,3\n"
                        "pairs/2_left.png,pairs/2_right.png,out/c.npy,0,16,bounds,\n"
                        "pairs/0_left.png,pairs/0_right.png,out/d.npy,,,,0\n"
                        "pairs/1_left.png,pairs/1_right.png,out/e.npy,0,16,,-1\n"
                        "pairs/1_left.png,pairs/1_right.png,out/f.npy,0,16,,two\n"
                        "pairs/1_left.png,pairs/1_right.png,out/g.npy,0,16,,1025\n")
    expected = [(0, (0, 16), "cost"), (1, (-2, 20), "cost"), (2, (0, 16), "bounds"),
                (0, (None, None), "cost")]
    for workers, threads in ((1, None), (2, 2)):
        rows = vorex.batch.run(str(manifest), workers=workers, progress=None, force=True,
                               threads=threads)
        assert [r["status"] for r in rows] == ["ok"] * 4 + ["failed"] * 3
        assert rows[4]["error"] == ("threads: -1 is outside 0..1024 (0: as many as the machine "
                                    "has cores)")
        assert rows[5]["error"] == "threads: 'two' is not an integer"
        assert rows[6]["error"].startswith("threads: 1025 is outside 0..1024")
        for row, (pair, given, term), name in zip(rows, expected, "abcd"):
            left = vorex.read_image(tmp_path / "pairs" / f"{pair}_left.png")
            right = vorex.read_image(tmp_path / "pairs" / f"{pair}_right.png")
            alone = vorex.disparity(left, right, *given, data_term=term, threads=1)
            np.testing.assert_array_equal(np.load(tmp_path / "out" / f"{name}.npy"),
                                          alone.disparity, err_msg=name)
            assert (row["nbr_verts"], row["min_d"], row["max_d"]) == \
                (alone.nbr_verts, alone.min_d, alone.max_d), name
        assert summary_of(tmp_path / "threads_summary.csv")[3]["min_d"] == str(rows[3]["min_d"])

    run = run_cli(manifest, "--threads", -1)
    assert run.returncode == 2
    assert "--threads must be within 0..1024" in run.stderr
    for threads in (-1, 1025, True, 2.0):
        with pytest.raises(vorex.batch.BatchError, match=f"threads: {threads!r} is not a count"):
            vorex.batch.run(str(manifest), workers=1, progress=None, threads=threads)


def test_a_worker_keeps_one_matcher_for_its_pairs(tmp_path):
    write_batch(tmp_path)
    tasks = []
    for i, (given, term) in enumerate([((0, 16), "cost"), ((-2, 20), "bounds"),
                                       ((0, 16), "cost")]):
        task = vorex.batch.Task(pair=i + 1, line=i + 2, left="l", right="r", output="o.npy",
                                left_path=str(tmp_path / "pairs" / f"{i}_left.png"),
                                right_path=str(tmp_path / "pairs" / f"{i}_right.png"),
                                output_path=str(tmp_path / "out" / f"{i}.npy"), kind="npy",
                                threads=2)
        task.settings = dict(min_d=given[0], max_d=given[1], data_term=term)
        tasks.append(task)
    cores = []
    for task in tasks:
        row = vorex.batch.run_pair(task)
        assert row["status"] == "ok", row["error"]
        cores.append(vorex.batch.pair._kept.matcher._core)
        left, right = (vorex.read_image(p) for p in (task.left_path, task.right_path))
        np.testing.assert_array_equal(
            np.load(task.output_path),
            vorex.disparity(left, right, task.settings["min_d"], task.settings["max_d"],
                            data_term=task.settings["data_term"]).disparity)
    assert cores[0] is cores[1] is cores[2] and cores[0].threads == 2
