"""A pair of the manifest as the batch computes it: a plain record that
pickles, since it is sent to worker processes and to Dask workers (which
find this class by its module, vorex.batch.task)."""

import dataclasses

# A file a pair writes, by its column, as messages name it.
WRITTEN = {"output": "output", "colour": "picture", "depth": "depth map", "cloud": "point cloud"}
# A file a pair reads, likewise.
READ = {"left": "left image", "right": "right image", "truth": "truth",
        "calib": "calibration file"}


@dataclasses.dataclass
class Task:
    """One data row of the manifest. The columns' text as written, the
    files as absolute paths (column + '_path', '' when not given), and what
    the row asks of the computation. A row that cannot be used keeps its
    problem in `error` and is never computed."""

    pair: int                  # its number, from 1, in manifest order
    line: int                  # the manifest line it starts on
    left: str
    right: str
    output: str
    colour: str = ""
    depth: str = ""
    cloud: str = ""
    truth: str = ""
    settings: dict = dataclasses.field(default_factory=dict)  # vorex.disparity's keywords
    error: str = ""
    left_path: str = ""
    right_path: str = ""
    output_path: str = ""
    colour_path: str = ""
    depth_path: str = ""
    cloud_path: str = ""
    truth_path: str = ""
    calib_path: str = ""
    kind: str = None           # the map's: 'npy', or map_kind's 'pfm', '8bit', 'png16'
    camera: dict = None        # vorex.Camera's fields, or None without a camera
    min_confidence: int = 0    # of the cloud's points
    report_folder: str = ""    # where the pair's pictures for the batch's page go, or ''
    threads: int = None        # the cost term's threads (0: the machine's cores); None: the
                               # batch's share of the cores

    def path(self, column):
        """The absolute path of a file column (WRITTEN, READ), '' when not given."""
        return getattr(self, column + "_path")

    def __getitem__(self, name):
        """A field by name, as task['output_path']: code written when a task
        was a dict (a run_pair replaced by a caller) reads it unchanged."""
        if name not in self.__dataclass_fields__:
            raise KeyError(name)
        return getattr(self, name)


def where(task):
    return f"pair {task.pair} (line {task.line})"
