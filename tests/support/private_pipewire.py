"""A private, headless PipeWire graph with a 48 kHz mono null sink, for the sound tests and the
benchmark.

The same interface as private_pulse.PrivatePulse: the pipewire daemon and WirePlumber (its session
manager, which links a client's stream to the sink) run in a temporary root of their own
(runtime, configuration, state, data and HOME), with configuration files of their own and no
D-Bus. `environment` is what a client runs in so that alsa-lib's `default` device reaches this
graph and nothing else: the PipeWire plugin for alsa-lib comes from Debian's pipewire-alsa,
unpacked (never installed: it conflicts with the pulseaudio package the other tests need) and
named in a configuration file of the run's own; the system's ALSA configuration is untouched.

Usage, from tests/: python3 -m support.private_pipewire PLUGIN_FOLDER  starts the graph, prints how
long that took and stops it.
"""

import argparse
import functools
import glob
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from .private_pulse import SINK, die_with_parent
from .recording import RATE, Recording

PLUGIN_PACKAGE = "pipewire-alsa"

DAEMON_CONFIG = f"""\
context.properties = {{
    core.daemon = true
    core.name = pipewire-0
    default.clock.rate = {RATE}
    default.clock.allowed-rates = [ {RATE} ]
}}
context.spa-libs = {{
    audio.convert.* = audioconvert/libspa-audioconvert
    support.* = support/libspa-support
}}
context.modules = [
    {{ name = libpipewire-module-rt flags = [ ifexists nofail ] }}
    {{ name = libpipewire-module-protocol-native }}
    {{ name = libpipewire-module-profiler }}
    {{ name = libpipewire-module-metadata }}
    {{ name = libpipewire-module-spa-node-factory }}
    {{ name = libpipewire-module-client-node }}
    {{ name = libpipewire-module-client-device }}
    {{ name = libpipewire-module-access }}
    {{ name = libpipewire-module-adapter }}
    {{ name = libpipewire-module-link-factory }}
    {{ name = libpipewire-module-session-manager }}
]
context.objects = [
    {{ factory = spa-node-factory
        args = {{ factory.name = support.node.driver node.name = Dummy-Driver
                  node.group = pipewire.dummy priority.driver = 20000 }} }}
    {{ factory = spa-node-factory
        args = {{ factory.name = support.node.driver node.name = Freewheel-Driver
                  node.group = pipewire.freewheel node.freewheel = true
                  priority.driver = 19000 }} }}
    # The sink drives the graph from its own timer, as a sound card would from its clock.
    {{ factory = adapter
        args = {{
            factory.name = support.null-audio-sink
            node.name = {SINK}
            media.class = Audio/Sink
            audio.position = [ MONO ]
            audio.rate = {RATE}
            object.linger = true
            monitor.channel-volumes = true
            priority.driver = 30000
            priority.session = 30000
        }}
    }}
]
"""

# WirePlumber's own configuration starts its Bluetooth monitor and asks D-Bus for devices and
# portals: without a session bus it exits. This one loads only the scripts that find the sink
# and link streams to it.
SESSION_CONFIG = """\
context.properties = {
    log.level = 2
    wireplumber.script-engine = lua-scripting
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.* = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-client-device }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-session-manager }
]
wireplumber.components = [
    { name = libwireplumber-module-lua-scripting, type = module }
    { name = main.lua, type = config/lua }
    { name = policy.lua, type = config/lua }
]
"""

# No devices, no device reservation or portal over D-Bus, and nothing remembered from one run
# for the next: every run starts from the sink alone.
SESSION_SETTINGS = """\
alsa_monitor.enabled = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
alsa_monitor.properties["alsa.reserve"] = false
default_access.properties["enable-flatpak-portal"] = false
device_defaults.properties["use-persistent-storage"] = false
stream_defaults.properties["restore-props"] = false
stream_defaults.properties["restore-target"] = false
"""

# Variables that would take a client to another server, another configuration or another
# latency than the one it asks for.
FOREIGN_VARIABLES = (
    "PIPEWIRE_REMOTE", "PIPEWIRE_CONFIG_DIR", "PIPEWIRE_CONFIG_NAME", "PIPEWIRE_CONFIG_PREFIX",
    "PIPEWIRE_NODE", "PIPEWIRE_PROPS", "PIPEWIRE_LATENCY", "PIPEWIRE_QUANTUM", "PIPEWIRE_RATE",
    "PIPEWIRE_DEBUG", "WIREPLUMBER_CONFIG_DIR", "WIREPLUMBER_DATA_DIR",
    "PULSE_SERVER", "PULSE_SINK", "PULSE_COOKIE", "ALSA_CONFIG_PATH", "ALSA_CONFIG_DIR",
    "DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY",
)


def installed_version(package):
    result = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package],
                            capture_output=True, text=True)
    if result.returncode != 0 or not result.stdout:
        raise RuntimeError(f"{package} is not installed (scripts/install-deps.sh --test)")
    return result.stdout


def alsa_plugin(folder):
    """The folder under `folder` that holds pipewire-alsa of the installed pipewire's version, as
    `scripts/install-deps.sh --pipewire-alsa FOLDER` unpacks it."""
    version = installed_version("pipewire")
    # alsa-lib loads the plugin from the path written into the client's configuration, which
    # must not depend on the client's working folder.
    unpacked = os.path.join(os.path.abspath(folder), f"{PLUGIN_PACKAGE}-{version}")
    if not os.path.isdir(unpacked):
        raise RuntimeError(f"no {PLUGIN_PACKAGE} {version} in {folder}: get it with "
                           f"scripts/install-deps.sh --pipewire-alsa {folder}")
    return unpacked


def alsa_configuration(plugin):
    """alsa-lib configuration that sends the `default` device to PipeWire's plugin in `plugin`."""

    def library(kind):
        pattern = f"usr/lib/*/alsa-lib/libasound_module_{kind}_pipewire.so"
        [path] = glob.glob(os.path.join(plugin, pattern))
        return path

    definitions = os.path.join(plugin, "usr/share/alsa/alsa.conf.d/50-pipewire.conf")
    return (f'pcm_type.pipewire {{ lib "{library("pcm")}" }}\n'
            f'ctl_type.pipewire {{ lib "{library("ctl")}" }}\n'
            f'<{definitions}>\n'
            'pcm.!default { type pipewire playback_node "-1" capture_node "-1" }\n'
            'ctl.!default { type pipewire }\n')


# pw-record takes each cycle's sound from the graph on its main thread, and a cycle not taken
# before the next is lost from the recording: a busy machine holds a thread of normal priority
# that long now and then. Where the tests may, the recorder runs at a realtime priority, below
# the graph's own threads.
RECORDER_PRIORITY = ["chrt", "--fifo", "50"]


@functools.cache
def realtime_allowed():
    """Whether this process may start a program at a realtime priority."""
    return subprocess.run(RECORDER_PRIORITY + ["true"], capture_output=True).returncode == 0


def write(path, text):
    os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
    with open(path, "w", encoding="ascii") as file:
        file.write(text)


class PrivatePipeWire:
    """Starts the graph; `environment` points clients at it; `stop` ends it.

    `plugin_folder` is where `scripts/install-deps.sh --pipewire-alsa` unpacked PipeWire's
    alsa-lib plugin (the build directory's pipewire-alsa/)."""

    def __init__(self, plugin_folder):
        self.root = tempfile.mkdtemp(prefix="quorvelandis-pipewire-")
        self.runtime = os.path.join(self.root, "runtime")
        self.socket = os.path.join(self.runtime, "pipewire-0")
        config = os.path.join(self.root, "config")
        self.daemon_config = os.path.join(self.root, "pipewire.conf")
        self.daemon = None
        self.session = None
        self.environment = None
        self.forced_quantum = 0
        try:
            plugin = alsa_plugin(plugin_folder)
            write(self.daemon_config, DAEMON_CONFIG)
            write(os.path.join(config, "wireplumber", "wireplumber.conf"), SESSION_CONFIG)
            write(os.path.join(config, "wireplumber", "main.lua.d", "51-private-graph.lua"),
                  SESSION_SETTINGS)
            # alsa-lib reads this last: its `default` device is PipeWire whatever the machine's
            # own configuration says.
            write(os.path.join(config, "alsa", "asoundrc"), alsa_configuration(plugin))
            # A PulseAudio client run by mistake finds no server and starts none.
            write(os.path.join(config, "pulse", "client.conf"), "autospawn = no\n")
            os.makedirs(self.runtime, mode=0o700)
            environment = {name: value for name, value in os.environ.items()
                           if name not in FOREIGN_VARIABLES}
            environment.update(
                HOME=self.root, XDG_RUNTIME_DIR=self.runtime, PIPEWIRE_RUNTIME_DIR=self.runtime,
                XDG_CONFIG_HOME=config, XDG_STATE_HOME=os.path.join(self.root, "state"),
                XDG_DATA_HOME=os.path.join(self.root, "data"),
                PULSE_CLIENTCONFIG=os.path.join(config, "pulse", "client.conf"))
            self.environment = environment
            self.start()
        except BaseException:
            self.close()
            raise

    def _spawn(self, command):
        return subprocess.Popen(command, env=self.environment, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                preexec_fn=die_with_parent)

    def default_sink(self):
        """The node name the session manager has made the default sink, or None."""
        result = subprocess.run(["pw-metadata", "0", "default.audio.sink"], env=self.environment,
                                capture_output=True, text=True, timeout=10)
        found = re.search(r"key:'default.audio.sink' value:'([^']*)'", result.stdout)
        return json.loads(found.group(1)).get("name") if found else None

    def start(self):
        """Starts the daemon, then WirePlumber once the daemon listens, and returns when the sink
        is the default one. Both start afresh: a graph that a client reached before its
        session manager ran can stay unable to link streams for later ones."""
        deadline = time.monotonic() + 10
        self.daemon = self._spawn(["pipewire", "-c", self.daemon_config])
        while not os.path.exists(self.socket):
            if self.daemon.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("the private pipewire daemon did not start")
            time.sleep(0.005)
        self.session = self._spawn(["wireplumber"])
        while self.default_sink() != SINK:
            if (self.daemon.poll() is not None or self.session.poll() is not None
                    or time.monotonic() > deadline):
                self.stop()
                raise RuntimeError("WirePlumber did not make the private sink the default")
            time.sleep(0.01)

    def capturing(self):
        """Whether a client records from the graph, its stream running and linked: a listener
        that has found its capture device."""
        result = subprocess.run(["pw-dump"], env=self.environment, capture_output=True,
                                text=True, timeout=10)
        if result.returncode != 0:
            return False
        objects = json.loads(result.stdout or "[]")
        streams = {item["id"] for item in objects
                   if item.get("type", "").endswith(":Node")
                   and item.get("info", {}).get("state") == "running"
                   and item["info"].get("props", {}).get("media.class") == "Stream/Input/Audio"}
        return any(item.get("type", "").endswith(":Link")
                   and item.get("info", {}).get("state") == "active"
                   and item["info"].get("input-node-id") in streams for item in objects)

    def force_quantum(self, frames):
        """Runs the graph at `frames` per cycle whatever its clients ask for; 0 lets them ask."""
        self.forced_quantum = frames
        subprocess.run(["pw-metadata", "-n", "settings", "0", "clock.force-quantum", str(frames)],
                       env=self.environment, capture_output=True, check=True, timeout=10)

    def quanta(self, seconds=2):
        """The quanta (frames per cycle) the graph ran at over about `seconds`, from PipeWire's
        profiler, which hands its figures over about once a second."""
        profiler = Profiler(self.environment, os.path.join(self.root, "profile"))
        time.sleep(seconds)
        return sorted({quantum for quantum, _ in profiler.cycles()})

    def kill(self):
        """Kills the daemon at once, as a crash would, and its session manager with it."""
        for process in (self.session, self.daemon):
            if process and process.poll() is None:
                process.send_signal(signal.SIGKILL)
                process.wait(10)
        for path in (self.socket, self.socket + ".lock"):
            if os.path.exists(path):
                os.unlink(path)

    def stall(self, seconds):
        """Freezes the daemon for `seconds`, as a machine too busy to run it would."""
        self.daemon.send_signal(signal.SIGSTOP)
        time.sleep(seconds)
        self.daemon.send_signal(signal.SIGCONT)

    def stop(self):
        for process in (self.session, self.daemon):
            if process and process.poll() is None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait(10)

    def close(self):
        self.stop()
        shutil.rmtree(self.root, ignore_errors=True)

    def record(self):
        """Starts recording the sink as raw 16-bit mono; see GraphRecording."""
        command = ["pw-record", "--target", SINK, "--rate", str(RATE), "--channels", "1",
                   "--format", "s16", "-"]
        if realtime_allowed():
            command = RECORDER_PRIORITY + command
        return GraphRecording(command, self.environment, os.path.join(self.root, "profile"),
                              self.forced_quantum)


class Profiler:
    """PipeWire's profiler run from now on: `cycles` stops it and gives each graph cycle it saw as
    (quantum in frames, whether every client finished its work in the cycle)."""

    # A client's state at the cycle's end in the profiler's figures: 3 is finished.
    FINISHED = 3

    def __init__(self, environment, folder):
        os.makedirs(folder, exist_ok=True)
        self.log = os.path.join(folder, "cycles.log")
        # The profiler leaves plotting scripts in its working folder.
        self.process = subprocess.Popen(["pw-profiler", "-o", self.log], cwd=folder,
                                        env=environment, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)

    def stop(self):
        self.process.send_signal(signal.SIGINT)
        self.process.wait(10)

    def cycles(self):
        self.stop()
        cycles = []
        with open(self.log, encoding="ascii") as log:
            for line in log:
                # The driver's four figures, the fourth the cycle's length in microseconds as the
                # quantum sets it, then eight for each client: its id first, its state seventh.
                fields = line.split("\t")
                clients = [fields[start:start + 8] for start in range(4, len(fields) - 7, 8)
                           if fields[start].strip()]
                cycles.append((round(int(fields[3]) * RATE / 1e6),
                               all(int(client[6]) == self.FINISHED for client in clients)))
        return cycles


class GraphRecording(Recording):
    """A recording of the sink, with PipeWire's profiler watching the graph's cycles meanwhile.

    The graph drops cycles of its own: after a freeze of the whole machine that spans two of its
    cycles, the sink renders the cycles it missed at once, and a client cannot be woken in time
    for the second; the graph plays that cycle as silence in place of the client's sound. No
    client can help it: aplay with half a second buffered loses a cycle the same way when the
    daemon alone is frozen for 100 ms. With the quantum forced, `finish` names such cycles in
    `dropped`, as (start, end) in the samples: silences of whole cycles on the cycles' bounds
    with sound on both sides, no more cycles than the profiler saw a client not finish."""

    # The profiler hands its figures over about once a second: a cycle is in them this long after.
    PROFILER_DELAY = 1.2

    def __init__(self, command, environment, profile_folder, quantum):
        self.profiler = Profiler(environment, profile_folder)
        self.quantum = quantum
        try:
            super().__init__(command, environment, stop_signal=signal.SIGINT)
        except BaseException:
            self.profiler.stop()
            raise

    def finish(self, linger=0.1):
        samples = super().finish(linger)
        silences = [whole_cycles_within(start, end, self.quantum)
                    for start, end in silences_within(samples)] if self.quantum else []
        silences = [cycles for cycles in silences if cycles]
        if not silences:
            self.profiler.stop()
            return samples
        time.sleep(self.PROFILER_DELAY)
        unfinished = sum(not finished for _, finished in self.profiler.cycles())
        for start, end in silences:
            count = (end - start) // self.quantum
            if count <= unfinished:
                unfinished -= count
                self.dropped.append((start, end))
        if self.dropped:
            print(f"  the graph played silence in place of a client's sound at {self.dropped}",
                  file=sys.stderr)
        return samples


def whole_cycles_within(start, end, quantum):
    """The whole cycles a silence from `start` to `end` is made of, as (start, end), where it is
    one or more of them give or take the few samples of a fade that round to zero; else None."""
    first = -(-start // quantum) * quantum
    last = end // quantum * quantum
    if last > first and first - start in range(6) and end - last in range(6):
        return (first, last)
    return None


def silences_within(samples):
    """(start, end) of each silence between two stretches of sound."""
    from .analysis import tone_groups
    groups = tone_groups(samples, silence_ms=1)
    return [(end, start) for (_, end), (start, _) in zip(groups, groups[1:])]


if __name__ == "__main__":
    began = time.monotonic()
    parser = argparse.ArgumentParser(description="Starts the graph and stops it again.")
    parser.add_argument("plugin_folder", help="where install-deps.sh unpacked pipewire-alsa")
    graph = PrivatePipeWire(parser.parse_args().plugin_folder)
    print(f"started in {(time.monotonic() - began) * 1000:.0f} ms")
    graph.close()
