#!/usr/bin/env bash
# Cross-builds the Windows executables with mingw-w64 (the listener's libraries first, by
# scripts/build-windows-deps.sh), checks that they import only system DLLs, and runs their
# end-to-end tests under wine. Where wine cannot be started the tests are skipped,
# and say so; the cross-build must succeed all the same.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-windows

# The listener's libraries, FFTW and libsndfile, cross-built once into the build folder.
scripts/build-windows-deps.sh "$build/deps"
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_PREFIX_PATH="$PWD/$build/deps" -DQUORVELANDIS_WERROR=ON -DBUILD_TESTING=ON
cmake --build "$build" --parallel "$(nproc)"

# Every library is linked in: each executable imports only the system DLLs it is allowed.
check_imports() {
  local program=$1 allowed=$2 imports dll
  imports=$(x86_64-w64-mingw32-objdump -p "$build/$program" | sed -n 's/^\s*DLL Name: //p')
  echo "$program imports:" $imports
  for dll in $imports; do
    if [[ " $allowed " != *" ${dll,,} "* ]]; then
      echo "$program imports $dll, which is not one of the system DLLs it may use" >&2
      exit 1
    fi
  done
}
check_imports quorvelandis.exe "kernel32.dll msvcrt.dll"
# The listener's capture goes through the wave input of winmm.
check_imports quorvelandis-listen.exe "kernel32.dll msvcrt.dll winmm.dll"

# A private wine prefix; one wine server kept up for the whole run, so that no test pays for
# wine's start-up; wine's own diagnostics silenced, and no offer to fetch .NET or a browser.
export WINEPREFIX="$PWD/$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
skip() {
  echo "SKIPPED: the Windows tests under wine: $1" >&2
  exit 0
}
command -v wine >/dev/null && command -v wineserver >/dev/null || skip "wine is not installed"
mkdir -p "$WINEPREFIX"
wineserver -k 2>/dev/null || true  # a server left behind by an interrupted run
wineserver -p || skip "wineserver does not start"
# wine keeps the server's socket in a folder under TMPDIR whose name it writes in the prefix: it
# goes with the server, so that the run leaves nothing behind in /tmp.
finish_wine() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  local folder
  folder=$(cat "$WINEPREFIX/wineserver" 2>/dev/null) || return 0
  if [[ "$folder" =~ ^wine-[A-Za-z0-9]+$ ]]; then
    rm -rf "${TMPDIR:-/tmp}/$folder"
  fi
}
trap finish_wine EXIT
# The first program makes the prefix and starts wine's own services; started by a test, those
# would keep its pipes open and the test waiting.
timeout 300 wine cmd /c exit 0 >"$build/wine-start.log" 2>&1 ||
  skip "wine does not start (see $build/wine-start.log)"
ctest --test-dir "$build" --output-on-failure
