"""A process kept from the processor again and again, as on a machine too busy to run it."""

import os
import random
import signal
import threading
import time


class Freezing:
    """Freezes a process (SIGSTOP, then SIGCONT) for 100 ms at random moments, every 0.25 to
    0.45 s, from a thread of its own until the `with` block ends: a machine too busy to run it.
    The moments come from a seed that a failure prints, so it can be played again."""

    def __init__(self, pid, seed=None):
        self.pid = pid
        self.seed = random.randrange(1 << 32) if seed is None else seed
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._freeze, daemon=True)
        self.freezes = 0

    def _freeze(self):
        moments = random.Random(self.seed)
        while not self.stopping.wait(moments.uniform(0.25, 0.45)):
            try:
                os.kill(self.pid, signal.SIGSTOP)
                time.sleep(0.1)
                os.kill(self.pid, signal.SIGCONT)
            except ProcessLookupError:
                return
            self.freezes += 1

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *_):
        self.stopping.set()
        self.thread.join()
