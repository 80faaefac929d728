#!/usr/bin/env bash
# Builds the tuner with warnings as errors (installing missing Debian packages first) and runs its
# tests. With no argument every stage runs, in order; with arguments only the stages named, so the
# one that failed can be run again alone. `scripts/test.sh --help` lists the stages.
set -euo pipefail
cd "$(dirname "$0")/.."

stages=(unit e2e sound package lint sanitize fuzz windows)

usage() {
  cat <<'EOF'
usage: scripts/test.sh [STAGE...]

With no stage named, runs them all in this order (and installs wine for the last):
  unit      the unit tests: the logic against a recording fake, the number read, the tone generator
  e2e       the real program over pipes, in a terminal and stopped by signals; the spectrogram script
  sound     real sound through a private sound server, recorded and measured
  package   the Debian package: lintian, its files unpacked and run, its Depends, built twice alike
  lint      clang-format and clang-tidy over the sources
  sanitize  the program and every test built with AddressSanitizer and UndefinedBehaviorSanitizer,
            and the sound output's threads under ThreadSanitizer
  fuzz      the libFuzzer targets, 30 seconds each
  windows   the Windows cross-build, its imports, and its tests under wine when wine starts
EOF
}

chosen=()
for argument in "$@"; do
  case "$argument" in
    -h | --help)
      usage
      exit 0
      ;;
    unit | e2e | sound | package | lint | sanitize | fuzz | windows) chosen+=("$argument") ;;
    *)
      echo "scripts/test.sh: no stage '$argument'" >&2
      usage >&2
      exit 2
      ;;
  esac
done
if [[ ${#chosen[@]} -eq 0 ]]; then
  chosen=("${stages[@]}")
  full_run=1
fi

# Only what the stages chosen need: `scripts/test.sh unit` needs no more than the build and
# GoogleTest.
scripts/install-deps.sh "${chosen[@]}"
if [[ -n "${full_run:-}" ]]; then
  scripts/install-deps.sh --wine ||
    echo "scripts/test.sh: wine could not be installed; the Windows tests will be skipped" >&2
fi

# The normal build, made once for the stages that use it, in build/ (scripts/run.sh builds in
# build-run/, so neither changes the other's settings). Every setting is given each time, so
# none is left over from an earlier configuration.
build_ready=""
build() {
  if [[ -z "$build_ready" ]]; then
    cmake -S . -B build -DQUORVELANDIS_WERROR=ON -DBUILD_TESTING=ON -DQUORVELANDIS_SANITIZE=OFF
    cmake --build build --parallel "$(nproc)"
    build_ready=1
  fi
}

# The sound tests reach PipeWire through its alsa-lib plugin, fetched once into build-deps/ for
# every build folder (the CMake default of QUORVELANDIS_PIPEWIRE_ALSA).
fetch_pipewire_alsa() {
  scripts/install-deps.sh --pipewire-alsa build-deps/pipewire-alsa
}

# The CTest tests of one stage, by label; a stage with no test is an error, not a pass.
run_labelled() {
  build
  if [[ "$1" == sound ]]; then
    fetch_pipewire_alsa
  fi
  ctest --test-dir build --output-on-failure --no-tests=error -L "^$1\$"
}

run_package() {
  build
  scripts/test-package.sh build
}

# clang-format over every C++ source, clang-tidy (.clang-tidy) over the build's compile commands.
run_lint() {
  build
  find src tests \( -name '*.cpp' -o -name '*.h' \) -print0 |
    xargs -0 clang-format-14 --dry-run -Werror
  run-clang-tidy-14 -quiet -p build >build/clang-tidy.log 2>&1 || {
    cat build/clang-tidy.log
    return 1
  }
  echo "clang-format and clang-tidy: clean"
}

# The program and every test again. A finding ends the process with status 86, which no test
# expects. Then the sound output's threads under ThreadSanitizer, in a build of their test alone.
run_sanitize() {
  cmake -S . -B build-sanitize -DQUORVELANDIS_SANITIZE=ON -DQUORVELANDIS_WERROR=ON \
    -DBUILD_TESTING=ON
  cmake --build build-sanitize --parallel "$(nproc)"
  fetch_pipewire_alsa
  ASAN_OPTIONS=exitcode=86 UBSAN_OPTIONS=exitcode=86:print_stacktrace=1 \
    ctest --test-dir build-sanitize --output-on-failure
  cmake -S . -B build-tsan -DQUORVELANDIS_THREAD_SANITIZE=ON -DQUORVELANDIS_WERROR=ON \
    -DBUILD_TESTING=ON
  cmake --build build-tsan --parallel "$(nproc)" --target tone_player_test
  TSAN_OPTIONS=halt_on_error=1:exitcode=86 build-tsan/tests/tone_player_test
}

# Each fuzz target for a bounded time from a clang build (its sources checked by clang-tidy
# there), then how many inputs each ran.
run_fuzz() {
  CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DQUORVELANDIS_FUZZ=ON \
    -DQUORVELANDIS_WERROR=ON -DBUILD_TESTING=OFF
  cmake --build build-fuzz --parallel "$(nproc)" --target number_read_fuzz command_loop_fuzz \
    listen_engine_fuzz listen_options_fuzz listen_file_fuzz
  run-clang-tidy-14 -quiet -p build-fuzz tests/fuzz/ >build-fuzz/clang-tidy.log 2>&1 || {
    cat build-fuzz/clang-tidy.log
    return 1
  }
  ctest --test-dir build-fuzz --output-on-failure
  awk '/^[0-9]+\/[0-9]+ Test: /{name = $3} /^Done [0-9]+ runs/{print name ": " $0}' \
    build-fuzz/Testing/Temporary/LastTest.log
}

# A failure anywhere ends the run (set -e), and this names the stage to run again.
stage=""
trap 'status=$?; [[ $status -eq 0 || -z "$stage" ]] ||
  echo "scripts/test.sh: the $stage stage failed; run it again alone: scripts/test.sh $stage" >&2' EXIT
for stage in "${chosen[@]}"; do
  echo "=== scripts/test.sh: $stage"
  case "$stage" in
    unit | e2e | sound) run_labelled "$stage" ;;
    package) run_package ;;
    lint) run_lint ;;
    sanitize) run_sanitize ;;
    fuzz) run_fuzz ;;
    windows) scripts/test-windows.sh ;;
  esac
done
stage=""
echo "scripts/test.sh: passed: ${chosen[*]}"
