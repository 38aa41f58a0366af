"""A batch's progress on a terminal, and the lines written around it."""

import dataclasses
import os
import sys
import threading
import time

_current = None  # the Display lines and notices go through while one is shown


def show(line, stream):
    """A line on `stream`, flushed (in a pipe or a file each pair shows as
    it ends), above the progress line while one is shown."""
    if _current is not None:
        _current.write(line, stream)
    else:
        print(line, file=stream, flush=True)


def notice(line):
    show(line, sys.stderr)


@dataclasses.dataclass
class Tally:
    """How far a batch is."""

    total: int                 # pairs in the manifest
    done: int = 0              # finished: ok, failed or skipped
    failed: int = 0
    computed: int = 0          # finished by the workers, what the estimate of the rest learns from
    since: float = None        # time.monotonic() when the workers began, None before


def _duration(seconds):
    minutes, seconds = divmod(int(seconds), 60)
    hours, minutes = divmod(minutes, 60)
    return f"{hours}:{minutes:02}:{seconds:02}" if hours else f"{minutes}:{seconds:02}"


class Display:
    """A batch's progress in one line of a terminal, redrawn in place every
    second and whenever a pair finishes: pairs done of all, failed, the time
    so far and, once a pair has been computed, an estimate of the time left.
    Lines written through it (the per-pair lines, notices) appear above it,
    so the record of the pairs stays on the screen. Ends with the line as it
    last stood."""

    def __init__(self, terminal):
        self.terminal = terminal
        self.start = time.monotonic()
        self.tally = None
        self.shown = False
        self.lock = threading.Lock()  # the ticking thread draws too
        self.stopped = threading.Event()
        self.ticker = threading.Thread(target=self._tick, daemon=True)

    def __enter__(self):
        global _current
        _current = self
        self.ticker.start()
        return self

    def __exit__(self, *exception):
        global _current
        _current = None
        self.stopped.set()
        self.ticker.join()
        with self.lock:
            if self.shown:
                self.terminal.write("\n")
                self.terminal.flush()

    def count(self, tally):
        with self.lock:
            self.tally = dataclasses.replace(tally)
            self._draw()

    def write(self, line, stream):
        with self.lock:
            if self.shown:
                self.terminal.write("\r\x1b[K")  # back to the line's start, erased
                self.terminal.flush()
            print(line, file=stream, flush=True)
            self.shown = False
            self._draw()

    def _tick(self):
        while not self.stopped.wait(1.0):
            with self.lock:
                self._draw()

    def _draw(self):
        if self.tally is None:
            return
        t, now = self.tally, time.monotonic()
        text = (f"{t.done}/{t.total} pairs done, {t.failed} failed, "
                f"{_duration(now - self.start)} so far")
        if t.computed and t.done < t.total:
            left = (now - t.since) / t.computed * (t.total - t.done)
            text += f", about {_duration(left)} left"
        try:
            width = os.get_terminal_size(self.terminal.fileno()).columns
        except (OSError, ValueError):
            width = 0
        width = width or 80  # 0: a terminal that does not say
        self.terminal.write("\r" + text[:width - 1] + "\x1b[K")
        self.terminal.flush()
        self.shown = True
