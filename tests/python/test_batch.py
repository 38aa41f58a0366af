"""Batches of pairs: a local pool and a Dask cluster on loopback give the same
outputs, a bad pair is reported while the others go on, a rerun skips what
exists."""

import csv
import subprocess
import sys

import numpy as np
import pytest

import vorex
import vorex.batch
from pairs import make_pair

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
    rows = vorex.batch.run(str(manifest), workers=2, progress=None)
    assert [r["status"] for r in rows] == ["skipped", "skipped", "skipped", "failed", "skipped"]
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
    ("pairs/0_left.png,pairs/0_right.png,out/a.bmp,0,16,10,", "the extension must be npy, or tiff"),
    ("pairs/0_left.png,pairs/0_right.png,pairs/0_left.png,0,16,10,",
     "would replace the left image"),
    ("pairs/0_left.png,pairs/0_right.png,out/good.png,0,16,10,",
     "is also the output of pair 1"),
    ("pairs/0_left.png,pairs/0_right.png,out/b.png,0,,10,", "give both or neither"),
    ("pairs/0_left.png,pairs/0_right.png,out/c.png,0,16,-1,", "max_iterations: -1 is outside"),
    ("pairs/none.png,pairs/0_right.png,out/d.png,0,16,10,", "none.png"),
    ("pairs/0_left.png,pairs/0_right.png,out/e.png,0,16,10,,,extra", "more cells than the header"),
    (",pairs/0_right.png,out/f.png,0,16,10,", "left: empty"),
]


def test_bad_lines_fail_alone(tmp_path):
    write_batch(tmp_path)
    manifest = tmp_path / "bad.csv"
    # The radius is the bounds' setting: only they warn of one they cannot use.
    header = "left,right,output,min_d,max_d,iterations,radius,data_term"
    good = "pairs/0_left.png,pairs/0_right.png,out/good.png,0,16,10,"
    warned = "pairs/1_left.png,pairs/1_right.png,out/warned.png,0,16,10,3,bounds"
    manifest.write_text("\n".join([header, good, warned] + [line for line, _ in BAD_LINES]) +
                        "\n")
    rows = vorex.batch.run(str(manifest), workers=1, progress=None)
    assert [r["status"] for r in rows[:2]] == ["ok", "ok"]
    assert rows[0]["warnings"] == "" and "radius: 3 is not one of" in rows[1]["warnings"]
    for row, (line, words) in zip(rows[2:], BAD_LINES):
        assert row["status"] == "failed", line
        assert words in row["error"], (line, row["error"])
    assert sorted(p.name for p in (tmp_path / "out").iterdir()) == ["good.png", "warned.png"]


@pytest.mark.parametrize("text, words", [
    (None, "No such file"),
    ("", "missing column left, right, output"),
    ("left,right\na.png,b.png\n", "missing column output"),
    ("left,right,output,lambda\n", "unknown column lambda"),
])
def test_unusable_manifest_exits_2(tmp_path, capsys, text, words):
    manifest = tmp_path / "m.csv"
    if text is not None:
        manifest.write_text(text)
    assert vorex.batch.main([str(manifest)]) == 2
    assert words in capsys.readouterr().err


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
