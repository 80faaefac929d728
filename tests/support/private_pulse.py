"""A private PulseAudio daemon with a 48 kHz null sink, for the sound tests and the benchmark.

It lives in its own temporary HOME and XDG_RUNTIME_DIR, listens on a unix socket only, and is
stopped by its PID. The environment it hands out reaches this daemon and nothing else: no user's
sound server, and no autospawned daemon that would outlive the run.
"""

import ctypes
import os
import shutil
import signal
import subprocess
import tempfile
import time

from .recording import RATE, Recording

SINK = "tones"


def die_with_parent():
    """Run in the daemon's child before exec: the daemon ends if the test run is killed."""
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def isolated_environment(root, server, system_alsa_config=False):
    """An environment whose sound clients reach `server` only and never spawn a daemon. With
    `system_alsa_config`, alsa-lib reads the machine's own configuration only, as a user's
    programs do: Debian's PulseAudio hook makes `default` the PulseAudio plugin when it finds
    this server running (PULSE_SERVER), and the bare card otherwise."""
    client_config = os.path.join(root, "client.conf")
    with open(client_config, "w", encoding="ascii") as config:
        # Shared memory off: PulseAudio 16 can abort on a memfd block of a client killed in
        # mid-stream, which the fault tests do on purpose.
        config.write("autospawn = no\nenable-shm = no\n")
    # alsa-lib reads this last: its `default` device is the PulseAudio plugin whatever the
    # machine's own configuration says (a bare card, PipeWire).
    if not system_alsa_config:
        with open(os.path.join(root, ".asoundrc"), "w", encoding="ascii") as config:
            config.write("pcm.!default { type pulse }\nctl.!default { type pulse }\n")
    environment = dict(os.environ)
    environment.update(HOME=root, XDG_RUNTIME_DIR=root, XDG_CONFIG_HOME=root,
                       PULSE_SERVER=server, PULSE_CLIENTCONFIG=client_config)
    for name in ("PULSE_SINK", "PULSE_COOKIE", "ALSA_CONFIG_PATH", "DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
        environment.pop(name, None)
    return environment


def no_sound_environment():
    """An environment with no sound server to be had: clients fail at once."""
    root = tempfile.mkdtemp(prefix="quorvelandis-nosound-")
    return isolated_environment(root, "unix:" + os.path.join(root, "no-server")), root


class PrivatePulse:
    """Starts the daemon; `environment` points clients at it; `stop` ends it."""

    def __init__(self, system_alsa_config=False):
        self.root = tempfile.mkdtemp(prefix="quorvelandis-pulse-")
        self.socket = os.path.join(self.root, "native")
        self.environment = isolated_environment(self.root, "unix:" + self.socket,
                                                system_alsa_config)
        self.process = None
        try:
            self.start()
        except BaseException:
            self.close()
            raise

    def start(self):
        script = os.path.join(self.root, "default.pa")
        with open(script, "w", encoding="ascii") as config:
            config.write(
                f"load-module module-null-sink sink_name={SINK} rate={RATE} channels=1 norewinds=1\n"
                f"load-module module-native-protocol-unix socket={self.socket} auth-anonymous=1\n"
                f"set-default-sink {SINK}\n")
        self.process = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
             "--disable-shm=yes", "--no-cpu-limit=yes",
             "--system=no", "--use-pid-file=no", "--log-target=stderr", "--log-level=error",
             "-F", script],
            env=self.environment, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, preexec_fn=die_with_parent)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if subprocess.run(["pactl", "info"], env=self.environment, capture_output=True).returncode == 0:
                return
            if self.process.poll() is not None:
                break
            time.sleep(0.02)
        self.stop()
        raise RuntimeError("the private PulseAudio daemon did not start")

    @property
    def daemon(self):
        """The daemon's process."""
        return self.process

    def kill(self):
        """Kills the daemon at once, as a crash would."""
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGKILL)
            self.process.wait(10)
        if os.path.exists(self.socket):
            os.unlink(self.socket)

    def stall(self, seconds):
        """Freezes the daemon for `seconds`, as a machine too busy to run it would."""
        self.process.send_signal(signal.SIGSTOP)
        time.sleep(seconds)
        self.process.send_signal(signal.SIGCONT)

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(10)

    def close(self):
        self.stop()
        shutil.rmtree(self.root, ignore_errors=True)

    def capturing(self):
        """Whether a client records from the daemon, its stream running (not corked): a listener
        that has found its capture device."""
        result = subprocess.run(["pactl", "list", "source-outputs"], env=self.environment,
                                capture_output=True, text=True, timeout=10)
        return result.returncode == 0 and "Corked: no" in result.stdout

    def record(self):
        """Starts recording the sink's monitor as raw 16-bit mono; see `Recording`."""
        return Recording(["parec", f"--device={SINK}.monitor", "--format=s16le", f"--rate={RATE}",
                          "--channels=1", "--raw", "--latency-msec=2"], self.environment)
