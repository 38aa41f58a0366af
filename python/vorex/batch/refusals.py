"""Why a batch must not start: a file it would write over its own files."""

import os

from vorex import report

from .shown import shown
from .task import READ, WRITTEN, where


def identity(path):
    """The file a name leads to: its device and inode where it exists (so any
    spelling, symbolic or hard link of it), else the name resolved."""
    try:
        status = os.stat(path)
        return (status.st_dev, status.st_ino)
    except OSError:
        return os.path.realpath(path)


def written_files(task):
    """What stands under a pair's output names (and its picture's): a new
    file there is one its worker renamed into place whole."""
    return [identity(task.path(column)) for column in WRITTEN if getattr(task, column)]


def _inputs(manifest, tasks):
    """Every file the batch reads, by identity: (task, column), and the
    manifest as (None, 'manifest')."""
    inputs = {identity(manifest): (None, "manifest")}
    for task in tasks:
        for column in READ:
            if task.path(column):
                inputs.setdefault(identity(task.path(column)), (task, column))
    return inputs


def _whose(reader, column, task=None):
    """An input as a message names it."""
    if reader is None:
        return "the manifest"
    if reader is task:
        return f"its own {READ[column]}"
    return f"the {READ[column]} of {where(reader)}"


def refusals(manifest, tasks, summary):
    """Why the batch must not start: each file that would be written (the
    outputs and the pictures) against every input and written file of the
    manifest (the inputs of a pair that fails are still the user's files),
    and the summary against them all."""
    inputs = _inputs(manifest, tasks)
    problems = []
    outputs = {}  # identity -> (task, column)
    for task in tasks:
        if task.error:
            continue
        for column, noun in WRITTEN.items():
            name = getattr(task, column)
            if not name:
                continue
            written = f"{shown(manifest)}: {where(task)}: the {noun} {shown(name)}"
            if os.path.isdir(task.path(column)):
                problems.append(f"{written} is a folder")
                continue
            key = identity(task.path(column))
            if key in inputs:
                problems.append(f"{written} would replace {_whose(*inputs[key], task)}; "
                                "choose another name")
            if key in outputs:
                first, first_column = outputs[key]
                whose = (f"its own {WRITTEN[first_column]}" if first is task
                         else f"the {WRITTEN[first_column]} of {where(first)}")
                first_name = getattr(first, first_column)
                spelt = "" if first_name == name else f" ({shown(first_name)})"
                problems.append(f"{written} is also {whose}{spelt}")
            outputs.setdefault(key, (task, column))

    key = identity(summary)
    named = f"--summary {shown(summary)}"
    if os.path.isdir(os.path.realpath(summary)):  # realpath: '' is the working folder
        return problems + [f"{named} is a folder"]
    if key in inputs:
        problems.append(f"{named} would replace {_whose(*inputs[key])}")
    elif key in outputs:
        task, column = outputs[key]
        problems.append(f"{named} is the {WRITTEN[column]} of {where(task)}")
    folder = os.path.dirname(os.path.realpath(summary))
    if not os.path.isdir(folder):
        problems.append(f"{named}: there is no folder {shown(folder)}")
    elif not os.access(folder, os.W_OK | os.X_OK) or \
            (os.path.exists(summary) and not os.access(summary, os.W_OK)):
        problems.append(f"{named} cannot be written (permission denied)")
    return problems


def report_refusals(page, manifest, tasks, summary):
    """The report page and its folder held to the summary's rules."""
    if not page.endswith((".html", ".htm")):
        return [f"--report {page}: the page's name must end in .html"]
    key = identity(page)
    if os.path.isdir(os.path.realpath(page)):
        return [f"--report {page} is a folder"]
    theirs = [(manifest, "the manifest"), (summary, "the summary")]
    for task in tasks:
        for column, noun in {**READ, **WRITTEN}.items():
            if task.path(column):
                theirs.append((task.path(column), f"the {noun} of {where(task)}"))
    problems = [f"--report {page} would replace {what}" for path, what in theirs
                if identity(path) == key]
    folder = report.folder_of(page)
    if os.path.exists(folder) and not os.path.isdir(folder):
        problems.append(f"--report {page}: its pictures' folder {folder} is a file")
    # The folder is the page's own: its pictures replace whatever has their
    # names there, so no file of the batch may lie in it.
    inside = os.path.join(os.path.realpath(folder), "")
    problems += [f"--report {page}: its pictures' folder {folder} holds {what} ({path}); "
                 "choose another page name" for path, what in theirs
                 if os.path.realpath(path).startswith(inside)]
    parent = os.path.dirname(os.path.realpath(page))
    if not os.path.isdir(parent):
        problems.append(f"--report {page}: there is no folder {parent}")
    elif not os.access(parent, os.W_OK | os.X_OK):
        problems.append(f"--report {page} cannot be written (permission denied)")
    return problems[:1]
