"""The pairs in a pool of worker processes on this machine."""

import ctypes
import os
import signal
import sys
import threading
import time

from vorex import _vorex

from .refusals import written_files
from .signals import POLL
from .summary import row_of
from .task import WRITTEN


def run_local(tasks, workers, finished, signals):
    """One pair at a time per worker process, so that a stop leaves no pair
    queued in a worker, and a worker that dies fails only its own pair."""
    import multiprocessing
    from multiprocessing.connection import wait

    # fork: the workers are this thread's children, which their death signal
    # follows (a fork server would be their parent instead).
    context = multiprocessing.get_context("fork")
    queue = list(reversed(tasks))
    running = {}  # connection -> (process, task, what stood under its names before)
    idle = []     # (process, connection)
    signals.polled = True
    try:
        while queue or running:
            while queue and len(running) < workers:
                process, connection = idle.pop() if idle else _start_worker(context)
                try:
                    connection.send(queue[-1])
                except OSError:  # it died while idle
                    process.kill()
                    process.join()
                    continue
                task = queue.pop()
                running[connection] = (process, task, written_files(task))
            ready = wait(list(running) + [p.sentinel for p, _, _ in running.values()], POLL)
            signals.check()
            for connection, (process, task, _) in list(running.items()):
                if connection in ready or process.sentinel in ready:
                    del running[connection]
                    row = _result(connection, process, task)
                    if row:
                        idle.append((process, connection))
                    finished(row or row_of(task, "failed",
                                           f"the worker process ended ({_how(process)})"))
    finally:
        everyone = idle + [(p, c) for c, (p, _, _) in running.items()]
        for process, _ in everyone:
            process.kill()
        for process, _ in everyone:
            process.join()
        for connection, (process, task, before) in running.items():
            row = _result(connection, process, task)
            if row:  # sent before the kill
                finished(row)
            elif all(isinstance(now, tuple) and now != then
                     for now, then in zip(written_files(task), before)):
                # Renamed into place, whole, before its result could be sent.
                finished(row_of(task, "ok", ""))


def _start_worker(context):
    ours, theirs = context.Pipe()
    process = context.Process(target=_worker, args=(theirs, os.getpid()), daemon=True)
    process.start()
    theirs.close()
    return process, ours


def _result(connection, process, task):
    """The worker's row for its task, or None when the worker ended without
    one; then the part of a file it was writing is removed, as the library
    that names those parts finds them (the worker's main thread wrote)."""
    try:
        if connection.poll():
            return connection.recv()
    except (EOFError, OSError):
        pass
    process.join()
    for column in WRITTEN:
        if getattr(task, column):
            try:
                _vorex.remove_part_files(task.path(column), process.pid)
            except (OSError, ValueError):
                pass  # a name that cannot be followed has nothing left under it
    return None


def _how(process):
    code = process.exitcode
    try:
        return f"killed by {signal.Signals(-code).name}" if code < 0 else f"exit status {code}"
    except ValueError:
        return f"signal {-code}"


def _worker(connection, parent):
    """A worker process: pairs from the connection, rows back. Ctrl-C reaches
    the whole terminal's process group, but the batch decides what stops."""
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, signal.SIG_DFL)
    _die_with(parent)
    _vorex.keep_freed_memory()
    # The package's run_pair, so that one put in its place there (by a test
    # that makes a worker die) is what the forked workers run.
    package = sys.modules[__package__]
    while True:
        try:
            task = connection.recv()
        except EOFError:
            return
        connection.send(package.run_pair(task))


def _die_with(parent):
    """However the batch ends, even by SIGKILL, its workers end with it
    instead of computing on alone: Linux kills the orphan
    (PR_SET_PDEATHSIG); elsewhere a thread watches for a new parent."""
    try:
        watched = ctypes.CDLL(None, use_errno=True).prctl(1, int(signal.SIGKILL), 0, 0, 0) != 0
    except (OSError, AttributeError):
        watched = True
    if watched:
        threading.Thread(target=_watch, args=(parent,), daemon=True).start()
    if os.getppid() != parent:  # the batch ended before the request took effect
        os._exit(1)


def _watch(parent):
    while os.getppid() == parent:
        time.sleep(POLL)
    os._exit(1)
