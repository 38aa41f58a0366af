"""A batch's page: one HTML file to look at every pair of a batch at a glance.

    python3 -m vorex.batch MANIFEST --report report.html

writes report.html and, beside it, the folder report_files/ with its
pictures. The page needs nothing else: no server, no file from the network;
its style and its one script (sorting the table) are inside it. At the top a
table of the pairs - status, time, range and, for pairs with a truth, the
scores - that sorts by any column when its header is clicked, with the
batch's means; below it each pair: the left image, the map in colour with its
scale, the confidence and, with a truth, the error picture.

The pictures are made by the worker that computes the pair (the confidence
lives only in its memory), at most PICTURE_WIDTH pixels across, with the
pair's scores in a small JSON file beside them. A pair a rerun skips keeps
the pictures and scores an earlier report made of it, when they are there.

The scores are vorex_eval's, over the pixels whose truth is known: bad-N the
per cent of them whose error exceeds N disparities (a map value that is not
finite counts as bad), mae and rms the mean absolute and root-mean-square
error of the finite ones. A truth is a PFM or .npy file of float disparities
(infinity or NaN: unknown) or an 8-bit grey image (0: unknown).
"""

import html
import json
import math
import os
import time
import urllib.parse
import uuid

import numpy as np

import vorex
from vorex import _vorex

PICTURE_WIDTH = 480  # the widest a picture is shown on a page; larger pairs are reduced
BAD = (0.5, 1.0, 2.0, 4.0)
SCORES = tuple(f"bad-{t:.1f}" for t in BAD) + ("mae", "rms")
# The error picture's colours, as vorex_eval draws it: up to each bound, then beyond.
ERROR_COLOURS = ((0.5, (0, 0, 139)), (1.0, (90, 160, 255)), (2.0, (255, 240, 170)),
                 (4.0, (255, 150, 0)), (math.inf, (220, 0, 0)))
UNKNOWN_COLOUR = (0, 0, 0)
INVALID_COLOUR = (255, 0, 255)


def folder_of(report):
    """The pictures' folder beside a report: report.html -> report_files."""
    return os.path.splitext(report)[0] + "_files"


def stem_of(task):
    return f"pair{task.pair:04d}"


def read_truth(path):
    """A truth map as float32 with NaN where it is unknown."""
    name = os.fsdecode(path)
    kind = _vorex.data_format(name)
    # A FIFO would hold the worker until something writes to it, a device
    # for ever: a truth is a file.
    if os.path.exists(name) and not os.path.isfile(name):
        raise ValueError(f"{name}: not a file")
    if kind == "npy":
        truth = np.load(name)
        if truth.dtype.kind not in "fiu":
            raise ValueError(f"{name}: a truth holds real numbers, not {truth.dtype}")
        truth = truth.astype(np.float32)
    elif kind == "pfm":
        truth = _read_pfm(name)
    else:
        if _png_bit_depth(name) == 16:
            raise ValueError(f"{name}: a 16-bit PNG truth (disparity x 256) is not read here; "
                             "score the map with vorex_eval")
        grey = vorex.read_image(name)[..., 0].astype(np.float32)
        truth = np.where(grey == 0, np.nan, grey)
    if truth.ndim != 2:
        raise ValueError(f"{name}: a truth is an H x W map")
    return np.where(np.isfinite(truth), truth, np.nan).astype(np.float32)


def _png_bit_depth(name):
    """The bit depth a PNG file's header declares, or None for another file."""
    with open(name, "rb") as f:
        head = f.read(26)
    if len(head) < 26 or head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return head[24]


# The longest header line read: a PFM header's lines are a few characters, and
# a file without line breaks (a device, junk) must not be read whole.
PFM_LINE = 64


def _read_pfm(name):
    with open(name, "rb") as f:
        try:
            kind = f.readline(PFM_LINE).strip()
            size = f.readline(PFM_LINE).split()
            scale = float(f.readline(PFM_LINE))
            if kind != b"Pf" or len(size) != 2 or not math.isfinite(scale) or scale == 0:
                raise ValueError
            width, height = int(size[0]), int(size[1])
        except ValueError:
            raise ValueError(f"{name}: not a greyscale PFM file (Pf, width height, scale)") \
                from None
        if width < 1 or height < 1:
            raise ValueError(f"{name}: a PFM file of {width} x {height} pixels holds none")
        # Sized by the file before anything is allocated: a header may claim anything.
        left = os.fstat(f.fileno()).st_size - f.tell()
        if not os.path.isfile(name) or left < 4 * width * height:
            raise ValueError(f"{name}: truncated PFM data ({width} x {height} pixels)")
        data = np.fromfile(f, "<f4" if scale < 0 else ">f4", width * height)
    if data.size != width * height:
        raise ValueError(f"{name}: truncated PFM data")
    return np.flipud(data.reshape(height, width)).astype(np.float32)


def score(disparity, truth):
    """vorex_eval's figures of a map against a truth of its size, by name."""
    if disparity.shape != truth.shape:
        raise ValueError(f"the truth is {truth.shape[1]} x {truth.shape[0]} and the map "
                         f"{disparity.shape[1]} x {disparity.shape[0]}")
    known = np.isfinite(truth)
    d, t = disparity[known].astype(np.float64), truth[known].astype(np.float64)
    valid = np.isfinite(d)
    error = np.abs(d - t)
    figures = {"pixels": int(known.sum()), "invalid": int((~valid).sum())}
    n = max(figures["pixels"], 1)
    for threshold, name in zip(BAD, SCORES):
        figures[name] = 100.0 * (np.count_nonzero(error[valid] > threshold) + (~valid).sum()) / n
    figures["mae"] = float(error[valid].mean()) if valid.any() else math.nan
    figures["rms"] = float(np.sqrt((error[valid] ** 2).mean())) if valid.any() else math.nan
    return figures


def error_picture(disparity, truth):
    """H x W x 3 uint8: black where the truth is unknown, magenta where the
    map has no finite value, else the colour of the error's band."""
    out = np.zeros(truth.shape + (3,), np.uint8)
    known = np.isfinite(truth)
    valid = known & np.isfinite(disparity)
    error = np.where(valid, np.abs(disparity - np.nan_to_num(truth)), np.inf)
    lower = -1.0
    for upper, colour in ERROR_COLOURS:
        out[valid & (error > lower) & (error <= upper)] = colour
        lower = upper
    out[known & ~valid] = INVALID_COLOUR
    out[~known] = UNKNOWN_COLOUR
    return out


def _step(width):
    return max(1, math.ceil(width / PICTURE_WIDTH))


def _reduce(image, step, mean):
    """Every step-th pixel, or with mean the average of each step x step block."""
    if step == 1:
        return np.ascontiguousarray(image)
    if not mean:
        return np.ascontiguousarray(image[::step, ::step])
    h, w = image.shape[0] // step * step, image.shape[1] // step * step
    if h == 0 or w == 0:
        return np.ascontiguousarray(image[::step, ::step])
    blocks = image[:h, :w].reshape(h // step, step, w // step, step, *image.shape[2:])
    return np.ascontiguousarray(blocks.mean(axis=(1, 3)).round().astype(np.uint8))


def make_pictures(task, left, result):
    """The pair's pictures and scores in the report's folder (the
    vorex.batch.Task's report_folder), each written whole: <stem>_left.png, _colour.png,
    _confidence.png and, with a truth, _error.png and the scores in
    <stem>.json, which the page reads."""
    folder, stem = task.report_folder, stem_of(task)
    step = _step(left.shape[1])
    names = {"left": f"{stem}_left.png", "colour": f"{stem}_colour.png",
             "confidence": f"{stem}_confidence.png"}
    _whole(folder, names["left"], lambda p: vorex.write_image(p, _reduce(left, step, True)))
    lo, hi = min(result.min_d, result.max_d), max(result.min_d, result.max_d)
    _whole(folder, names["colour"],
           lambda p: vorex.write_colour(p, _reduce(result.disparity, step, False), lo, hi))
    _whole(folder, names["confidence"],
           lambda p: vorex.write_image(p, _reduce(result.confidence, step, True)))
    record = {"pictures": names, "scores": None, "truth_error": ""}
    if task.truth:
        try:
            truth = read_truth(task.truth_path)
            record["scores"] = score(result.disparity, truth)
            names["error"] = f"{stem}_error.png"
            _whole(folder, names["error"], lambda p: vorex.write_image(
                p, _reduce(error_picture(result.disparity, truth), step, False)))
        except (OSError, ValueError) as e:
            record["truth_error"] = f"truth: {e}"
    _whole(folder, f"{stem}.json", lambda p: _write_json(p, record))


def _write_json(path, record):
    with open(path, "w", encoding="utf-8") as f:
        json.dump(record, f)


def _whole(folder, name, write):
    """write(temporary) beside folder/name, then a rename over it."""
    temporary = os.path.join(folder, f".{name}.{uuid.uuid4().hex}{os.path.splitext(name)[1]}")
    try:
        write(temporary)
        os.replace(temporary, os.path.join(folder, name))
    finally:
        if os.path.exists(temporary):
            os.remove(temporary)


def _record(folder, row):
    """What the pair's worker left for the page, for a pair computed now or
    skipped; None for the others, and where nothing is there."""
    if row["status"] not in ("ok", "skipped"):
        return None
    try:
        with open(os.path.join(folder, f"pair{int(row['pair']):04d}.json"),
                  encoding="utf-8") as f:
            record = json.load(f)
    except (OSError, ValueError):
        return None
    pictures = record.get("pictures", {})
    if not all(os.path.isfile(os.path.join(folder, n)) for n in pictures.values()):
        return None
    return record


def _number(value):
    try:
        number = float(value)
    except (TypeError, ValueError):
        return None
    return number if math.isfinite(number) else None


def _cell(value, digits=2):
    number = _number(value)
    if number is None:
        return '<td data-v="">' + html.escape(str(value or "")) + "</td>"
    text = f"{number:.{digits}f}" if number != int(number) or digits == 3 else f"{number:g}"
    return f'<td class="n" data-v="{number!r}">{text}</td>'


STYLE = """
:root { color-scheme: light; --line: #d0d4da; --muted: #5b6470; }
* { box-sizing: border-box; }
body { margin: 0 auto; max-width: 1200px; padding: 1rem; font: 15px/1.45 system-ui, sans-serif;
       color: #1c2128; background: #fff; }
h1 { font-size: 1.4rem; margin: 0 0 .3rem; }
h2 { font-size: 1.1rem; margin: 0 0 .5rem; }
.muted { color: var(--muted); }
.wide { overflow-x: auto; -webkit-overflow-scrolling: touch; }
table { border-collapse: collapse; width: 100%; font-size: .9rem; }
th, td { border-bottom: 1px solid var(--line); padding: .3rem .45rem; text-align: left;
         white-space: nowrap; }
td.n { text-align: right; font-variant-numeric: tabular-nums; }
td.message { white-space: normal; min-width: 16rem; }
th { background: #f3f5f8; cursor: pointer; user-select: none; position: sticky; top: 0; }
th[aria-sort=ascending]::after { content: " \\25B2"; }
th[aria-sort=descending]::after { content: " \\25BC"; }
tfoot td { font-weight: 600; background: #f8f9fb; }
.ok { color: #17692e; } .failed { color: #b3261e; font-weight: 600; }
.skipped, .not-run { color: var(--muted); }
section.pair { border-top: 2px solid var(--line); margin-top: 1.5rem; padding-top: 1rem;
               break-inside: avoid; page-break-inside: avoid; }
.pictures { display: grid; grid-template-columns: repeat(auto-fit, minmax(220px, 1fr));
            gap: .8rem; }
figure { margin: 0; }
figure img { display: block; width: 100%; height: auto; border: 1px solid var(--line);
             image-rendering: auto; }
figcaption { font-size: .85rem; color: var(--muted); }
dl { display: grid; grid-template-columns: max-content 1fr; gap: .1rem .8rem; margin: .4rem 0; }
dt { color: var(--muted); } dd { margin: 0; }
.legend span { display: inline-block; padding: 0 .35rem; margin: .1rem .2rem 0 0;
               border-radius: 3px; font-size: .8rem; }
@media (max-width: 600px) {
  body { padding: .6rem; font-size: 14px; }
  th, td { padding: .25rem .3rem; }
  .pictures { grid-template-columns: 1fr 1fr; gap: .5rem; }
}
@media print {
  body { max-width: none; padding: 0; font-size: 10pt; }
  th { position: static; cursor: auto; }
  th::after { content: "" !important; }
  .wide { overflow: visible; }
  a { color: inherit; text-decoration: none; }
  .pictures { grid-template-columns: repeat(4, 1fr); }
  section.pair { break-inside: avoid; }
}
"""

# Sorts the table by the clicked column: numbers as numbers, empty cells last.
SCRIPT = """
(function () {
  var table = document.getElementById("pairs");
  var body = table.tBodies[0];
  var headers = table.tHead.rows[0].cells;
  function key(row, i) {
    var cell = row.cells[i], v = cell.getAttribute("data-v");
    return v === null ? cell.textContent.trim() : v;
  }
  function sortBy(i) {
    var th = headers[i];
    var ascending = th.getAttribute("aria-sort") !== "ascending";
    for (var k = 0; k < headers.length; k++) headers[k].removeAttribute("aria-sort");
    th.setAttribute("aria-sort", ascending ? "ascending" : "descending");
    var numeric = th.getAttribute("data-type") === "number";
    var rows = Array.prototype.slice.call(body.rows);
    rows.sort(function (a, b) {
      var x = key(a, i), y = key(b, i);
      if (x === "" || y === "") return x === y ? 0 : (x === "" ? 1 : -1);
      var c = numeric ? parseFloat(x) - parseFloat(y) : x.localeCompare(y, undefined, {numeric: true});
      return ascending ? c : -c;
    });
    rows.forEach(function (r) { body.appendChild(r); });
  }
  for (var i = 0; i < headers.length; i++) {
    (function (i) {
      headers[i].addEventListener("click", function () { sortBy(i); });
      headers[i].addEventListener("keydown", function (e) {
        if (e.key === "Enter" || e.key === " ") { e.preventDefault(); sortBy(i); }
      });
    })(i);
  }
})();
"""


def page(title, rows, records, folder_name):
    """The page's HTML for summary rows and what their workers left
    (records, by pair; None where nothing)."""
    with_truth = any(r and r.get("scores") for r in records.values())
    columns = [("pair", "number"), ("left", "text"), ("status", "text"), ("seconds", "number"),
               ("min_d", "number"), ("max_d", "number")]
    if with_truth:
        columns += [(name, "number") for name in SCORES]
    columns += [("error", "text")]

    def value(row, name):
        record = records.get(row["pair"])
        if name in SCORES:
            scores = record and record.get("scores")
            return scores.get(name) if scores else ""
        return row.get(name, "")

    out = ['<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n'
           '<meta name="viewport" content="width=device-width, initial-scale=1">\n'
           f"<title>{html.escape(title)}</title>\n<style>{STYLE}</style>\n</head>\n<body>\n"]
    counts = {s: sum(r["status"] == s for r in rows) for s in ("ok", "skipped", "failed", "not run")}
    out.append(f"<h1>{html.escape(title)}</h1>\n<p class=\"muted\">{len(rows)} pairs: "
               f"{counts['ok']} ok, {counts['skipped']} skipped, {counts['failed']} failed"
               + (f", {counts['not run']} not run" if counts["not run"] else "")
               + f"; written {time.strftime('%Y-%m-%d %H:%M')}. Click a column's name to sort "
               "by it.</p>\n")
    out.append('<div class="wide"><table id="pairs">\n<thead><tr>')
    for name, kind in columns:
        out.append(f'<th scope="col" tabindex="0" data-type="{kind}">{html.escape(name)}</th>')
    out.append("</tr></thead>\n<tbody>\n")
    for row in rows:
        out.append("<tr>")
        for name, kind in columns:
            v = value(row, name)
            if name == "pair":
                out.append(f'<td class="n" data-v="{int(row["pair"])}"><a href="#pair'
                           f'{int(row["pair"]):04d}">{int(row["pair"])}</a></td>')
            elif name == "status":
                css = str(v).replace(" ", "-")
                out.append(f'<td class="{css}">{html.escape(str(v))}</td>')
            elif kind == "number":
                out.append(_cell(v, 3 if name == "seconds" else 2))
            else:
                css = ' class="message"' if name == "error" else ""
                out.append(f"<td{css}>{html.escape(str(v))}</td>")
        out.append("</tr>\n")
    out.append("</tbody>\n<tfoot><tr>")
    for name, kind in columns:
        numbers = [n for n in (_number(value(r, name)) for r in rows) if n is not None]
        if name == "pair":
            out.append("<td>mean</td>")
        elif kind == "number" and name not in ("min_d", "max_d") and numbers:
            out.append(_cell(sum(numbers) / len(numbers), 3 if name == "seconds" else 2))
        else:
            out.append("<td></td>")
    out.append("</tr></tfoot>\n</table></div>\n")
    if with_truth:
        out.append('<p class="legend muted">Error picture: <span style="background:#000;'
                   'color:#fff">truth unknown</span><span style="background:#f0f">no value'
                   '</span>')
        lower = 0
        for upper, colour in ERROR_COLOURS:
            dark = sum(colour) < 300
            label = f"up to {upper:g}" if math.isfinite(upper) else f"beyond {lower:g}"
            out.append(f'<span style="background:rgb{colour};color:{"#fff" if dark else "#000"}">'
                       f"{label}</span>")
            lower = upper
        out.append("</p>\n")

    for row in rows:
        n = int(row["pair"])
        record = records.get(row["pair"])
        out.append(f'<section class="pair" id="pair{n:04d}">\n<h2>Pair {n}: '
                   f"{html.escape(row['left'])}</h2>\n<dl>")
        facts = [("status", row["status"]), ("output", row["output"]),
                 ("range", f"{row['min_d']}..{row['max_d']}" if row.get("min_d") != "" else ""),
                 ("time", f"{row['seconds']} s" if row.get("seconds") else "")]
        scores = record and record.get("scores")
        if scores:
            facts.append(("scores", ", ".join(f"{k} {scores[k]:.2f}" for k in SCORES
                                              if _number(scores.get(k)) is not None)
                          + f" over {scores['pixels']} pixels of known truth"))
        if record and record.get("truth_error"):
            facts.append(("truth", record["truth_error"]))
        if row.get("error"):
            facts.append(("message", row["error"]))
        if row.get("warnings"):
            facts.append(("warnings", row["warnings"]))
        for name, text in facts:
            if text:
                out.append(f"<dt>{html.escape(name)}</dt><dd>{html.escape(str(text))}</dd>")
        out.append("</dl>\n")
        if record:
            captions = {"left": "left image", "colour": f"disparity {row['min_d']}..{row['max_d']}"
                        " in colour, with its scale", "confidence": "confidence (white: sure)",
                        "error": "error against the truth"}
            out.append('<div class="pictures">')
            for key in ("left", "colour", "confidence", "error"):
                name = record["pictures"].get(key)
                if name:
                    # A link, not a file name: '#', '?' and '%' in the page's
                    # name would cut the path short.
                    src = html.escape(urllib.parse.quote(f"{folder_name}/{name}"))
                    out.append(f'<figure><img src="{src}" alt="{html.escape(captions[key])} of '
                               f'pair {n}" loading="lazy"><figcaption>{html.escape(captions[key])}'
                               "</figcaption></figure>")
            out.append("</div>\n")
        elif row["status"] in ("ok", "skipped"):
            out.append('<p class="muted">No pictures: computed before this report was asked '
                       "for (--force computes it again).</p>\n")
        out.append("</section>\n")
    out.append(f"<script>{SCRIPT}</script>\n</body>\n</html>\n")
    return "".join(out)


def write(path, title, rows):
    """The page for a batch's summary rows, whole: written beside its folder
    of pictures, which the workers filled."""
    folder = folder_of(path)
    records = {row["pair"]: _record(folder, row) for row in rows}
    text = page(title, rows, records, os.path.basename(folder))
    directory = os.path.dirname(os.path.abspath(path))
    _whole(directory, os.path.basename(path), lambda p: _write_text(p, text))


def _write_text(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
