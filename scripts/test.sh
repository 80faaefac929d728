#!/usr/bin/env bash
# Builds the tuner with warnings as errors (installing missing Debian packages first) and runs
# every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --test
cmake -S . -B build -DQUORVELANDIS_WERROR=ON -DBUILD_TESTING=ON
cmake --build build --parallel "$(nproc)"
ctest --test-dir build --output-on-failure
# The Debian package: built, checked with lintian, installed, run and removed.
scripts/test-package.sh build

# Format and static checks: clang-format over every C++ source, clang-tidy (.clang-tidy) over the
# build's compile commands.
find src tests \( -name '*.cpp' -o -name '*.h' \) -print0 | xargs -0 clang-format-14 --dry-run -Werror
run-clang-tidy-14 -quiet -p build >build/clang-tidy.log 2>&1 || { cat build/clang-tidy.log; exit 1; }
echo "clang-format and clang-tidy: clean"

# The program and every test again with AddressSanitizer and UndefinedBehaviorSanitizer. A finding
# ends the process with status 86, which no test expects.
cmake -S . -B build-sanitize -DQUORVELANDIS_SANITIZE=ON -DQUORVELANDIS_WERROR=ON -DBUILD_TESTING=ON
cmake --build build-sanitize --parallel "$(nproc)"
ASAN_OPTIONS=exitcode=86 UBSAN_OPTIONS=exitcode=86:print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure

# Each fuzz target for a bounded time from a clang build, then what each ran.
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DQUORVELANDIS_FUZZ=ON -DQUORVELANDIS_WERROR=ON \
  -DBUILD_TESTING=OFF
cmake --build build-fuzz --parallel "$(nproc)" --target number_read_fuzz command_loop_fuzz
run-clang-tidy-14 -quiet -p build-fuzz tests/fuzz/ >build-fuzz/clang-tidy.log 2>&1 ||
  { cat build-fuzz/clang-tidy.log; exit 1; }
ctest --test-dir build-fuzz --output-on-failure
awk '/^[0-9]+\/[0-9]+ Test: /{name = $3} /^Done [0-9]+ runs/{print name ": " $0}' \
  build-fuzz/Testing/Temporary/LastTest.log

# The Windows executable: cross-built, its imports checked, its tests run under wine.
scripts/test-windows.sh
