"""The pairs on a Dask distributed cluster. (Not named dask: that would hide
the dask package from the modules beside it.)"""

import asyncio
import contextlib
import logging
import threading
import time
import uuid

from .display import notice
from .errors import BatchError
from .pair import run_pair
from .shown import shown
from .signals import POLL, Stopped
from .summary import row_of

DEFAULT_WAIT = 60.0  # seconds for a Dask scheduler to answer, and without any Dask worker
# Seconds without an answer before the batch says it waits for a Dask
# scheduler: one that is there answers well within them even on a loaded
# machine, where connecting alone may take a second or two.
SCHEDULER_PATIENCE = 5.0


def run_dask(tasks, scheduler, wait, finished, signals):
    """The pairs on the cluster. A stop cancels the pairs not started; those
    computing go on on their workers, which belong to the cluster, but write
    nothing; those writing their files are waited for and recorded."""
    from distributed import Queue, as_completed

    with _connect(scheduler, wait) as client:
        signals.polled = True
        batch = f"vorex-batch-{uuid.uuid4().hex}"
        writing = Queue(batch + "-writing", client=client)
        futures = client.map(cluster_pair, tasks, batch=batch, wait=wait, pure=False)
        task_of = {future.key: task for future, task in zip(futures, tasks)}
        recorded = set()  # keys

        def record(future):
            recorded.add(future.key)
            finished(_dask_row(future, task_of[future.key]))

        pending = as_completed(futures)
        alone_since = None  # since when the scheduler has had no worker
        try:
            while not pending.is_empty():
                signals.check()
                if not client.scheduler_info()["workers"]:
                    if alone_since is None:
                        alone_since = time.monotonic()
                        notice(f"waiting for a Dask worker to join {shown(scheduler)} "
                               f"(giving up after {wait:g} s: --wait)")
                    elif time.monotonic() - alone_since > wait:
                        raise BatchError(f"no Dask worker at {shown(scheduler)} for {wait:g} s "
                                         "(--wait to wait longer)")
                else:
                    alone_since = None
                if not pending.has_ready():
                    time.sleep(POLL / 2)
                for future in pending.next_batch(block=False):
                    record(future)
        finally:
            for future in futures:  # ended before the stop, not yet taken
                if future.done() and future.key not in recorded:
                    record(future)
            unfinished = [future for future in futures if future.key not in recorded]
            # A scheduler gone can say nothing more: those pairs stay not run.
            with contextlib.suppress(OSError, TimeoutError, asyncio.TimeoutError):
                if unfinished:
                    _stop_on_cluster(client, batch, writing, unfinished, task_of, wait, finished,
                                     signals)


def _stop_on_cluster(client, batch, writing, futures, task_of, wait, finished, signals):
    """Ends the unfinished pairs of a stopped batch. Once the stop is set
    under the gate, the pairs that said they write are waited for (at most
    `wait` seconds, or until another signal) and recorded; the others are
    cancelled, and those already computing will find the batch stopped."""
    from distributed import Event, Lock

    gate = Lock(batch + "-gate", client=client)
    opened = gate.acquire(timeout=wait)  # shut only by a worker gone while it held it
    Event(batch + "-stop", client=client).set()
    if opened:
        gate.release()
    announced = set(writing.get(batch=True))
    being_written = [f for f in futures if task_of[f.key].pair in announced]
    others = [f for f in futures if task_of[f.key].pair not in announced]
    if others:
        client.cancel(others)
    if being_written:
        notice(f"stopping: waiting for {len(being_written)} "
               f"{'map' if len(being_written) == 1 else 'maps'} being written on the cluster "
               "(Ctrl-C again leaves them)")
    heard, deadline = signals.count, time.monotonic() + wait
    while being_written and signals.count == heard and time.monotonic() < deadline:
        time.sleep(POLL / 2)
        for future in [f for f in being_written if f.done()]:
            being_written.remove(future)
            finished(_dask_row(future, task_of[future.key]))
    for future in being_written:
        finished(row_of(task_of[future.key], "not run", "the batch stopped while the map was "
                        "being written on the cluster: it may be there"))


def _dask_row(future, task):
    try:
        return future.result()
    except Exception as e:  # a worker died, or cannot import vorex
        hint = (" (start the workers with PYTHONPATH=<repository>/build/python)"
                if isinstance(e, ImportError) else "")
        return row_of(task, "failed", f"on the cluster: {type(e).__name__}: {e}{hint}")


def _connect(scheduler, wait):
    """A Dask client, or BatchError in one line. The line saying that the
    batch waits for the scheduler comes once SCHEDULER_PATIENCE seconds have
    passed without an answer: a scheduler that is there but slow to answer,
    as on a loaded machine, shows none."""
    from distributed import Client

    quiet_lost_timeouts()
    waiting = threading.Timer(SCHEDULER_PATIENCE, notice,
                              [f"waiting for the Dask scheduler at {shown(scheduler)} "
                               f"(giving up after {wait:g} s: --wait)"])
    waiting.start()
    try:
        return Client(scheduler, timeout=wait)
    except OSError:
        raise BatchError(f"no Dask scheduler answered at {shown(scheduler)} within {wait:g} s "
                         "(--wait to wait longer)") from None
    except (ValueError, TypeError) as e:
        raise BatchError(f"--scheduler {shown(scheduler)}: {e}") from None
    except Stopped:  # the connection dropped half-made is no news to the user
        logging.getLogger("asyncio").setLevel(logging.CRITICAL)
        raise
    finally:
        waiting.cancel()


class _LostTimeout(logging.Filter):
    """Drops asyncio's "Future exception was never retrieved" for a
    TimeoutError. Dask's client sends its messages in batches, waiting for
    the next with a timeout; when the client closes, its event loop may stop
    just as that timeout fires, and the timeout nobody is left to take is
    reported as the process ends. It is no failure of the batch's."""

    def filter(self, record):
        exception = record.exc_info[1] if record.exc_info else None
        return not (str(record.msg).startswith("Future exception was never retrieved") and
                    isinstance(exception, (TimeoutError, asyncio.TimeoutError)))


def quiet_lost_timeouts():
    """asyncio's report of a timeout Dask's client left as it closed, silenced
    (_LostTimeout); once, however often it is called."""
    logger = logging.getLogger("asyncio")
    if not any(isinstance(f, _LostTimeout) for f in logger.filters):
        logger.addFilter(_LostTimeout())


def cluster_pair(task, batch, wait):
    """run_pair on a Dask worker, which finds this procedure by its module,
    vorex.batch.cluster. The pair's files are written only if the batch has
    not been stopped, and the pair says first that it writes them, both under
    the batch's gate: a stopped batch, once through the gate, knows every
    pair that writes, and no other pair writes after."""
    import dataclasses

    from distributed import Event, Lock, Queue, get_worker

    from .runner import default_threads

    if task.threads is None:
        task = dataclasses.replace(task, threads=default_threads(get_worker().nthreads))

    def may_write():
        gate = Lock(batch + "-gate")
        if not gate.acquire(timeout=wait):
            raise RuntimeError(f"the batch's gate on the scheduler stayed shut for {wait:g} s")
        try:
            if Event(batch + "-stop").is_set():
                return False
            Queue(batch + "-writing").put(task.pair)
            return True
        finally:
            gate.release()

    return run_pair(task, may_write)
