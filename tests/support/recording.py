"""Recording a sound server's sink as it plays: every sample read as it comes, with the time it
arrived, so that a test can tell when the sink played it. The private servers start it with their
own recorder command (`parec`, `pw-record`).
"""

import fcntl
import signal
import subprocess
import threading
import time

# The one sample rate of the tests: the servers' sinks, their recordings and the analysis.
RATE = 48000
# The recorder's pipe holds this much (11 s of sound, where a pipe holds 0.68 s by default), so
# that a test kept from the processor on a busy machine never leaves the recorder waiting to
# write: pw-record then misses the graph's cycles and what they carried is lost.
PIPE_BYTES = 1 << 20


class Recording:
    """A recorder of the null sink (`command`, writing raw 16-bit mono at RATE to its standard
    output until `stop_signal`), read as it comes so that every sample has a time.

    `finish` returns the samples as an int16 numpy array; `time_of(index)` the monotonic time at
    which the sink played that sample, from the earliest arrival of the data after it.
    `dropped` lists the stretches, as (start, end), that the server itself played as silence in
    place of a client's sound, where the server can tell (see private_pipewire.GraphRecording).
    """

    def __init__(self, command, environment, stop_signal=signal.SIGTERM):
        self.chunks = []
        self.dropped = []
        self.arrivals = []  # (samples received so far, monotonic time they had arrived by)
        self.received = 0
        self.stop_signal = stop_signal
        self.process = subprocess.Popen(command, env=environment, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, bufsize=0)
        fcntl.fcntl(self.process.stdout, fcntl.F_SETPIPE_SZ, PIPE_BYTES)
        self.started = threading.Event()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        if not self.started.wait(5):
            self.process.kill()
            self.process.wait(10)
            raise RuntimeError(f"{command[0]} recorded nothing")

    def _read(self):
        while True:
            chunk = self.process.stdout.read(65536)
            if not chunk:
                return
            arrived = time.monotonic()
            self.chunks.append(chunk)
            self.received += len(chunk) // 2
            self.arrivals.append((self.received, arrived))
            self.started.set()

    def arrival_of(self, index):
        """The monotonic time at which the data holding that sample reached the recorder."""
        return next(arrived for received, arrived in self.arrivals if received > index)

    def time_of(self, index):
        # The sink's clock and the system's drift apart slowly: only the next half second counts.
        return min(arrived - (received - index) / RATE for received, arrived in self.arrivals
                   if index < received <= index + RATE // 2)

    def finish(self, linger=0.1):
        import numpy
        time.sleep(linger)
        self.process.send_signal(self.stop_signal)
        self.process.wait(10)
        self.reader.join(10)
        self.process.stdout.close()
        data = b"".join(self.chunks)
        return numpy.frombuffer(data[:len(data) // 2 * 2], dtype="<i2")
