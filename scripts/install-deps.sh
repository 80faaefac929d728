#!/usr/bin/env bash
# Installs the Debian packages the tuner and its listener need to build and, for each test stage
# named (those of scripts/test.sh), what that stage needs, when they are missing. As root it runs
# apt-get; otherwise it prints the command to run.
#
#   scripts/install-deps.sh                  the build alone
#   scripts/install-deps.sh unit sound ...   the build and those stages
#   scripts/install-deps.sh --test           the build and every stage (wine aside)
#   scripts/install-deps.sh --wine           wine, which runs the Windows tests
#   scripts/install-deps.sh --bench          what the listener's benchmark runs
#   scripts/install-deps.sh --pipewire-alsa DIR
#                                            PipeWire's alsa-lib plugin unpacked under DIR
#
# Stages and flags may be given together, in any order (`scripts/install-deps.sh sound --bench`).
set -euo pipefail

# The arguments, in any order: stage names, and the flags above.
stages=()
plugin_folder=""
want_test="" want_wine="" want_bench=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --pipewire-alsa)
      plugin_folder=${2:?usage: scripts/install-deps.sh --pipewire-alsa DIR}
      shift
      ;;
    --test) want_test=1 ;;
    --wine) want_wine=1 ;;
    --bench) want_bench=1 ;;
    *) stages+=("$1") ;;
  esac
  shift
done

# PipeWire's alsa-lib plugin, pipewire-alsa, of the installed pipewire's version: the sound tests
# reach their private PipeWire graph through it. Debian 12 will not install it beside pulseaudio,
# which the same tests need, so it is downloaded and unpacked into DIR/pipewire-alsa-VERSION,
# never into the system, once for every build folder that uses it. Neither needs root.
fetch_pipewire_alsa() {
  local folder=$1 version unpacked staging
  version=$(dpkg-query -W -f='${Version}' pipewire 2>/dev/null) || {
    echo "scripts/install-deps.sh: pipewire is not installed (scripts/install-deps.sh sound)" >&2
    return 1
  }
  unpacked="$folder/pipewire-alsa-$version"
  [[ -d "$unpacked" ]] && return 0
  mkdir -p "$folder"
  # Fetched and unpacked aside, then renamed into place: a run that stops half-way, or two runs
  # at once, never leave a half-unpacked plugin to be taken for a whole one.
  staging=$(mktemp -d "$folder/staging.XXXXXX")
  trap 'rm -rf "$staging"' EXIT
  (cd "$staging" && apt-get download -q -o APT::Sandbox::User=root "pipewire-alsa=$version")
  dpkg-deb -x "$staging"/pipewire-alsa_*.deb "$staging/root"
  mv -T "$staging/root" "$unpacked" 2>/dev/null || [[ -d "$unpacked" ]]
  rm -rf "$staging"
  trap - EXIT
}
if [[ -n "$plugin_folder" && -z "$want_test$want_wine$want_bench" && ${#stages[@]} -eq 0 ]]; then
  fetch_pipewire_alsa "$plugin_folder"
  exit
fi

# Each stage's packages. Every test stage builds the tests, so GoogleTest comes with each.
stage_packages() {
  case "$1" in
    # The unit tests: GoogleTest alone.
    unit) echo libgtest-dev libgmock-dev ;;
    # The real binary over pipes and in a real terminal; sox draws the spectrogram.
    # The listener's file-mode tests: synthetic notes made with numpy, sampled guitars and basses of
    # the General MIDI sound font rendered by fluidsynth and re-pitched by sox; strummed chords,
    # synthetic and rendered by fluidsynth with one string pitch-bent. MuseScore's General
    # SoundFont is a second set of sampled guitars and basses, recorded apart from FluidR3's, so
    # that the listener is not tried on one set of instruments alone; its small package (39 MB
    # installed, Vorbis-compressed samples) rather than the lossless one (478 MB).
    e2e) echo python3 python3-numpy tmux sox fluidsynth fluid-soundfont-gm musescore-general-soundfont-small ;;
    # Real sound: a private PulseAudio daemon reached through alsa-lib's plugin, recorded with
    # parec and measured with numpy; the same through a private PipeWire graph (the daemon, its
    # tools pw-record and pw-metadata, and its session manager, which links streams to the
    # sink); aplay plays sox's noise into it in the graph's own check.
    sound)
      echo python3 python3-numpy libasound2-plugins pulseaudio pulseaudio-utils
      echo pipewire pipewire-bin wireplumber alsa-utils sox
      ;;
    # The Debian package: built by CPack, checked by lintian, its man page found by man, and two
    # clones built alike.
    # The listener is run from the package on a plucked string that sox makes.
    package) echo dpkg-dev binutils file lintian man-db gzip git sox ;;
    lint) echo clang-tidy-14 clang-format-14 ;;
    # Every test again, in checked builds.
    sanitize) stage_packages e2e && stage_packages sound ;;
    # clang and its runtime for libFuzzer; clang-tidy over the fuzz targets.
    fuzz) echo clang-14 libclang-rt-14-dev clang-tidy-14 ;;
    # The Windows cross-build; wine (--wine, which the full test run asks for) runs its tests,
    # which are skipped, not failed, without it.
    # The listener's libraries are cross-built from Debian's source packages
    # (scripts/build-windows-deps.sh): mingw-w64's C compiler builds them, and dpkg-source
    # unpacks them with Debian's patches. Its live test under wine records a private PulseAudio
    # daemon, and its sound files are made with numpy.
    windows)
      echo g++-mingw-w64-x86-64 gcc-mingw-w64-x86-64-win32 binutils-mingw-w64-x86-64 dpkg-dev
      echo python3 python3-numpy pulseaudio pulseaudio-utils
      ;;
    *)
      echo "scripts/install-deps.sh: no stage '$1'" >&2
      return 1
      ;;
  esac
}

packages=(cmake g++ make libasound2-dev)
# The listener's transforms (FFTW 3, double precision) and its file mode, which reads sound files
# of any common format with libsndfile.
packages+=(libfftw3-dev libsndfile1-dev)
if [[ -n "$want_test" ]]; then
  stages+=(unit e2e sound package lint sanitize fuzz windows)
fi
if [[ -n "$want_wine" ]]; then
  packages+=(wine wine64)
fi
if [[ -n "$want_bench" ]]; then
  # The listener's benchmarks (bench/bench_listen.py, bench/bench_strum.py): the test material's
  # packages (both sound fonts: the material is the e2e tests', see above), their live runs'
  # private PulseAudio server, and the two pitch trackers the first measures the listener
  # against, aubiopitch and Praat.
  packages+=(python3-numpy sox fluidsynth fluid-soundfont-gm musescore-general-soundfont-small
             aubio-tools praat pulseaudio pulseaudio-utils libasound2-plugins)
fi
for stage in "${stages[@]}"; do
  stage_packages "$stage" >/dev/null || exit 2
  mapfile -t -O "${#packages[@]}" packages < <(stage_packages unit | tr ' ' '\n')
  mapfile -t -O "${#packages[@]}" packages < <(stage_packages "$stage" | tr ' ' '\n')
done

missing=()
for package in $(printf '%s\n' "${packages[@]}" | sort -u); do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
install_missing() {
  local command=(apt-get install -y -q --no-install-recommends "${missing[@]}")
  if [[ $(id -u) -ne 0 ]]; then
    echo "Missing Debian packages; install them with:" >&2
    echo "  sudo apt-get update && sudo ${command[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  "${command[@]}"
}
if [[ ${#missing[@]} -gt 0 ]]; then
  install_missing
fi
if [[ -n "$plugin_folder" ]]; then
  fetch_pipewire_alsa "$plugin_folder"
fi
