#!/usr/bin/env bash
# Installs the Debian packages the tuner needs to build (and, with --test, to run its tests; with
# --bench, to run the listener's benchmark), when they are missing. As root it runs apt-get;
# otherwise it prints the command to run.
set -euo pipefail

packages=(cmake g++ make libasound2-dev)
# The listener's transforms (FFTW 3, double precision).
packages+=(libfftw3-dev)
# The listener's file mode reads sound files of any common format with libsndfile.
packages+=(libsndfile1-dev)
if [[ "${1:-}" == "--test" ]]; then
  packages+=(libgtest-dev libgmock-dev python3 tmux)
  # The Debian package: built by CPack, checked by lintian, its man page found by man.
  packages+=(dpkg-dev binutils file lintian man-db gzip)
  # The spectrogram script.
  packages+=(sox)
  # The checked builds: clang and its runtime for libFuzzer, clang-tidy and clang-format.
  packages+=(clang-14 libclang-rt-14-dev clang-tidy-14 clang-format-14)
  # Real sound in the tests: a private PulseAudio daemon reached through alsa-lib's plugin.
  packages+=(libasound2-plugins pulseaudio pulseaudio-utils python3-numpy)
  # The same through a private PipeWire graph: the daemon, its tools (pw-record, pw-metadata)
  # and its session manager, which links streams to the sink; aplay plays into it in the
  # graph's own check. Its alsa-lib plugin, pipewire-alsa, would remove pulseaudio: the tests
  # download and unpack it for themselves instead.
  packages+=(pipewire pipewire-bin wireplumber alsa-utils)
  # The listener's test material: sampled guitars and basses of the General MIDI sound font,
  # rendered by fluidsynth and re-pitched by sox (above); numpy makes the synthetic notes.
  packages+=(fluidsynth fluid-soundfont-gm)
  # The Windows cross-build; wine (--wine, which the full test run asks for) runs its tests,
  # which are skipped, not failed, without it. The listener's libraries are cross-built from
  # Debian's source packages (scripts/build-windows-deps.sh): mingw-w64's C compiler builds
  # them, and dpkg-source (dpkg-dev, above) unpacks them with Debian's patches.
  packages+=(g++-mingw-w64-x86-64 gcc-mingw-w64-x86-64-win32 binutils-mingw-w64-x86-64)
fi
if [[ "${1:-}" == "--wine" ]]; then
  packages=(wine wine64)
fi
if [[ "${1:-}" == "--bench" ]]; then
  # The listener's benchmark (bench/bench_listen.py): the test material's packages, and the two
  # pitch trackers it measures the listener against, aubiopitch and Praat.
  packages=(python3-numpy sox fluidsynth fluid-soundfont-gm aubio-tools praat pulseaudio
            pulseaudio-utils libasound2-plugins)
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

command=(apt-get install -y -q --no-install-recommends "${missing[@]}")
if [[ $(id -u) -ne 0 ]]; then
  echo "Missing Debian packages; install them with:" >&2
  echo "  sudo apt-get update && sudo ${command[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
"${command[@]}"
