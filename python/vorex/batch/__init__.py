"""Disparity maps of many pairs, in parallel, on one machine or a Dask cluster.

    python3 -m vorex.batch MANIFEST [--workers N | --scheduler ADDRESS [--wait SECONDS]]
                           [--threads N] [--summary FILE] [--force] [--report FILE.html]

MANIFEST is a CSV file whose header names its columns: left, right and output
(required), and any of min_d, max_d, spatial, range_rate, radius, lam,
iterations, epsilon, hash_size, data_term, median_passes, preset (the keywords of
vorex.disparity;
an empty cell takes the default, and min_d and max_d go together). A line whose first
cell starts with # is a comment; a quote that is never closed, or text after a
closing quote, refuses the manifest, naming the line. Relative paths are taken
from the manifest's folder. The output's name chooses what is written, as for
the tool: {floats} the float disparities, {images} the 8-bit
map, both as vorex.write_map writes them (the 8-bit map carries its range
and settings, so vorex_eval scores it alone), and .npy the float32 map as
numpy.save writes it; each extension in small letters or in capitals (.NPY,
.PFM, .PNG), as the library takes them. Two optional columns: bits, 16 for a
.png output as 16-bit disparity x 256 (8 or empty: the 8-bit map; a range
outside 0..255 fails the pair before it is computed), and colour, a .png file
that receives the map's colour-mapped picture over its range
(vorex.write_colour).
The pair's camera: calib (a calibration file; its ndisp gives the range when
min_d and max_d are empty), or focal and baseline with doffs, cx and cy; with
it, depth ({depth}) and cloud ({cloud}) write the depth map and the points
(vorex.write_depth, vorex.write_cloud), min_confidence the cloud's. truth: the
pair's true disparities (PFM or .npy, infinity or NaN unknown; an 8-bit grey
image, 0 unknown), scored on the batch's page. threads: the threads of the
pair's cost term (0: the machine's cores; the map is the same for any count).

Each worker keeps one vorex.Matcher for all its pairs, so that a pair no
larger than those before it takes no fresh memory for its computation. A
pair's threads are its row's, else --threads, else a share of the cores:
the cores divided by --workers on this machine, a Dask worker's machine's
cores divided by its threads on a cluster.

--report FILE.html also writes a page of the batch, its pictures in
FILE_files/ beside it (see vorex.report).

Before any work the batch is refused when it would write over one of its own
files: an output or a picture that is an input of any pair (the files are
compared, so a ./ spelling, a symbolic or a hard link counts), two files
written under one name, an output or a picture that is a folder, or a
summary that is the manifest, an input or a written file, or cannot be
written.

Every file is written as the tool writes its outputs, through the library's
writer: whole or not at all, through a symbolic link into the file it leads
to, keeping the permissions of a file it replaces.

Pairs whose output (and picture) exist are skipped unless --force is given,
so a rerun finishes an interrupted batch or retries the pairs that failed. A
pair that fails is recorded with its message and the others go on. One line
per finished pair on standard output shows the progress, written as the
pair ends; on a terminal one more line on standard error, redrawn in place,
says how many pairs are done and failed, the time so far and about how long
the rest will take. The summary CSV (default: beside the
manifest, <name>_summary.csv) has one row per pair: pair, left, right,
output, status (ok, failed, skipped, not run), seconds, nbr_verts,
lbfgs_status, min_d, max_d (the range used: the 8-bit map's 0 and 255),
error, warnings (an unsupported radius). A skipped pair keeps what the
previous summary recorded of its output.

Without --scheduler the pairs run in a pool of worker processes on this
machine (--workers, default: one per core). With --scheduler the same work
goes to a running Dask distributed scheduler; every worker must be able to
import vorex and to open the manifest's paths (a shared file system, or the
same files at the same paths). The batch waits --wait seconds (default 60)
for the scheduler to answer and for a worker to be there, and says so once
it has waited SCHEDULER_PATIENCE seconds for the scheduler.

Ctrl-C or SIGTERM stops the batch within a second: the worker processes are
ended, the pairs they were computing leave no file, and the summary says
which pairs are done. Worker processes also end when the batch is killed.
On a cluster the pairs not started are cancelled; those computing go on but
write nothing, and those writing their map are waited for (up to --wait
seconds, or until Ctrl-C again) and recorded as done, with their range.

Exit status: 0 when no pair failed, 1 when some did, 2 when the batch is
refused or cannot go on, 130 after Ctrl-C and 143 after SIGTERM.
"""

from vorex import _vorex


def _named(extensions, last=", "):
    names = ["." + e for e in extensions if e.islower()]
    return last.join([", ".join(names[:-1]), names[-1]]) if len(names) > 1 else "".join(names)


# The lists in the docs come from the library's tables, as the messages do
# (python -OO leaves no docs to fill).
if __doc__:
    __doc__ = __doc__.format(floats=_named(_vorex.DATA_EXTENSIONS["pfm"]),
                             images=_vorex.IMAGE_NAMES,
                             depth=_named(_vorex.DEPTH_EXTENSIONS, " or "),
                             cloud=_named(_vorex.CLOUD_EXTENSIONS, " or "))

# One module each: the manifest and its Tasks, the refusals, a pair, the
# signals, the local pool, the terminal's display, the cluster, the summary
# and the command line; here what users and tests take from vorex.batch.
from .cluster import DEFAULT_WAIT, SCHEDULER_PATIENCE
from .command import main
from .display import Tally
from .errors import BatchError, ManifestError
from .manifest import (CAMERA_COLUMNS, COMPUTE_COLUMNS, FLOAT_COLUMNS, INT_COLUMNS, NUMBER_COLUMNS,
                       OUTPUT_COLUMNS, REQUIRED_COLUMNS, TEXT_COLUMNS, TRUTH_COLUMNS,
                       default_summary, read_manifest)
from .pair import run_pair
from .runner import run
from .signals import POLL, Stopped
from .summary import MEASURED_COLUMNS, SUMMARY_COLUMNS
from .task import READ, WRITTEN, Task

__all__ = ["BatchError", "ManifestError", "Stopped", "Tally", "Task", "default_summary", "main",
           "read_manifest", "run", "run_pair",
           "CAMERA_COLUMNS", "COMPUTE_COLUMNS", "DEFAULT_WAIT", "FLOAT_COLUMNS", "INT_COLUMNS",
           "MEASURED_COLUMNS",
           "NUMBER_COLUMNS", "OUTPUT_COLUMNS", "POLL", "READ", "REQUIRED_COLUMNS",
           "SCHEDULER_PATIENCE", "SUMMARY_COLUMNS", "TEXT_COLUMNS", "TRUTH_COLUMNS", "WRITTEN"]
