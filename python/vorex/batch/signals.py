"""SIGINT and SIGTERM while a batch runs."""

import signal
import threading

POLL = 0.2  # seconds between looks for a signal while pairs run


class Stopped(Exception):
    """SIGINT or SIGTERM ended the batch; the summary is written."""

    def __init__(self, signum):
        super().__init__(f"stopped by {signal.Signals(signum).name}")
        self.signum = signum


class Signals:
    """SIGINT and SIGTERM while a batch runs. A loop waiting for pairs looks
    for them between waits (polled), so that a pair's result is never half
    recorded; elsewhere they raise Stopped at once. Only the main thread can
    take signals: elsewhere they keep their handlers."""

    def __init__(self):
        self.received = None
        self.count = 0  # signals heard
        self.polled = False
        self.previous = {}

    def __enter__(self):
        if threading.current_thread() is threading.main_thread():
            for signum in (signal.SIGINT, signal.SIGTERM):
                self.previous[signum] = signal.signal(signum, self._note)
        return self

    def __exit__(self, *exception):
        for signum, handler in self.previous.items():
            signal.signal(signum, signal.SIG_DFL if handler is None else handler)

    def _note(self, signum, frame):
        self.received = signum
        self.count += 1
        if not self.polled:
            raise Stopped(signum)

    def check(self):
        if self.received:
            raise Stopped(self.received)
