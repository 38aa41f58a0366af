"""The summary: one row per pair, written as a CSV file and as the batch's page."""

import csv
import io
import os

from vorex import _vorex, report

from .errors import BatchError
from .shown import shown

SUMMARY_COLUMNS = ("pair", "left", "right", "output", "status", "seconds", "nbr_verts",
                   "lbfgs_status", "min_d", "max_d", "error", "warnings")
MEASURED_COLUMNS = ("seconds", "nbr_verts", "lbfgs_status", "min_d", "max_d", "warnings")


def row_of(task, status, error):
    """A summary row with nothing measured."""
    return {"pair": task.pair, "left": task.left, "right": task.right,
            "output": task.output, "status": status, "seconds": "", "nbr_verts": "",
            "lbfgs_status": "", "min_d": "", "max_d": "", "error": error, "warnings": ""}


def earlier_measures(summary):
    """What the previous summary measured, by output: a rerun that skips a
    pair keeps it (the range its 8-bit map was scaled to)."""
    if not os.path.isfile(summary):
        return {}
    try:
        with open(summary, newline="", encoding="utf-8") as f:
            return {row["output"]: row for row in csv.DictReader(f)
                    if row.get("status") in ("ok", "skipped") and row.get("output")}
    except (OSError, csv.Error, UnicodeDecodeError):
        return {}


def write_summary(path, rows):
    """Through the library's writer, as the outputs: whole, through a link,
    keeping the mode of the file it replaces (/dev/stdout in place)."""
    text = io.StringIO(newline="")
    writer = csv.DictWriter(text, fieldnames=SUMMARY_COLUMNS)
    writer.writeheader()
    writer.writerows(rows)
    try:
        _vorex.write_file(path, text.getvalue().encode("utf-8"))
    except (OSError, ValueError) as e:
        raise BatchError(f"--summary {shown(e)}") from None


def write_report(page, manifest, rows):
    try:
        report.write(page, os.path.basename(manifest), rows)
    except OSError as e:
        raise BatchError(f"--report {page} cannot be written: {e.strerror or e}") from None


def counts(rows):
    """The batch's last line: how many pairs ended how."""
    numbers = {status: sum(r["status"] == status for r in rows)
               for status in ("ok", "skipped", "failed", "not run")}
    line = (f"{len(rows)} pairs: {numbers['ok']} ok, {numbers['skipped']} skipped, "
            f"{numbers['failed']} failed")
    return line + (f", {numbers['not run']} not run" if numbers["not run"] else "")
