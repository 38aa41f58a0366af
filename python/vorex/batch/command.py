"""python3 -m vorex.batch: the command line, its messages and exit status."""

import argparse
import contextlib
import signal
import sys

from vorex import MAX_THREADS

from .cluster import DEFAULT_WAIT
from .display import Display, notice, show
from .errors import BatchError
from .manifest import NUMBER_COLUMNS, default_summary
from .runner import run
from .shown import shown
from .signals import Stopped
from .summary import counts


def main(argv=None):
    """Runs the batch the arguments ask for; returns the exit status."""
    parser = argparse.ArgumentParser(
        prog="python3 -m vorex.batch",
        description="Disparity maps of the pairs of a CSV manifest, in parallel.",
        epilog="Manifest columns: left, right, output (required); "
               f"{', '.join(NUMBER_COLUMNS)} (optional, the keywords of vorex.disparity); bits "
               "(16: a .png output as 16-bit disparity x 256) and colour (a .png picture of the "
               "map). Lines starting with # are comments. On a terminal, one line on standard "
               "error shows how far the batch is. See help(vorex.batch).")
    parser.add_argument("manifest", help="CSV file with a header line and one line per pair")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--workers", type=int, metavar="N",
                       help="worker processes on this machine (default: one per core)")
    where.add_argument("--scheduler", metavar="ADDRESS",
                       help="a running Dask scheduler, e.g. tcp://HOST:8786")
    parser.add_argument("--wait", type=float, metavar="SECONDS", default=DEFAULT_WAIT,
                        help="how long a Dask scheduler may take to answer, and may be "
                             f"without workers (default: {DEFAULT_WAIT:g})")
    parser.add_argument("--summary", metavar="FILE",
                        help="summary CSV (default: MANIFEST without .csv + _summary.csv)")
    parser.add_argument("--threads", type=int, metavar="N",
                        help="threads of each pair's cost term, for the rows without a threads "
                             "cell (0: the machine's cores; default: the cores divided by the "
                             "pairs computed at once)")
    parser.add_argument("--force", action="store_true",
                        help="compute pairs whose output (and picture) exist too")
    parser.add_argument("--report", metavar="FILE.html",
                        help="also write a page of the batch: a sortable table of the pairs "
                             "and their pictures, in FILE_files/ beside it")
    args = parser.parse_args(argv)
    if args.workers is not None and args.workers < 1:
        parser.error("--workers must be at least 1")
    if not args.wait > 0:
        parser.error("--wait must be more than 0 seconds")
    if args.threads is not None and not 0 <= args.threads <= MAX_THREADS:
        parser.error(f"--threads must be within 0..{MAX_THREADS} (0: the machine's cores)")
    summary = args.summary if args.summary is not None else default_summary(args.manifest)

    def say(line):
        show(line, sys.stdout)

    terminal = sys.stderr.isatty()
    display = Display(sys.stderr) if terminal else contextlib.nullcontext()
    try:
        with display:
            rows = run(args.manifest, workers=args.workers, scheduler=args.scheduler,
                       summary=summary, force=args.force, progress=say, wait=args.wait,
                       tally=display.count if terminal else None, report_page=args.report,
                       threads=args.threads)
    except BatchError as e:
        for line in str(e).splitlines():
            notice(f"error: {shown(line)}")
        return 2
    except Stopped as e:
        notice(f"{e}: {counts(e.rows)}; summary in {shown(summary)}")
        return 128 + e.signum
    except KeyboardInterrupt:  # before or after the pairs: nothing to write
        notice("stopped by SIGINT")
        return 128 + signal.SIGINT
    say(f"{counts(rows)}; summary in {shown(summary)}")
    return 1 if any(r["status"] == "failed" for r in rows) else 0
