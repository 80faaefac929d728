#!/usr/bin/env bash
# Builds the Debian package from a configured build directory (default build/) and checks it
# without touching the system: lintian, its Depends, its files unpacked into a temporary folder,
# the program run from there over a pipe and its man page found there. Then two builds of the last
# commit, in folders of different names, must make the same package byte for byte.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
package_dir="$build/package"
passed=0
failed=0
skipped=0

pass() {
  echo "ok: $1"
  passed=$((passed + 1))
}
fail() {
  echo "FAILED: $1" >&2
  failed=$((failed + 1))
}
finish() {
  echo "package: $passed passed, $failed failed, $skipped skipped"
  [[ $failed -eq 0 ]]
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Builds the package of a configured build directory into a folder; prints the package's path.
build_package() {
  local version deb
  version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$1/CPackConfig.cmake")
  deb="$2/quorvelandis_${version}_$(dpkg --print-architecture).deb"
  rm -f "$deb"
  if ! cpack --config "$1/CPackConfig.cmake" -B "$2" >"$work/cpack.log" 2>&1 || [[ ! -f "$deb" ]]; then
    cat "$work/cpack.log" >&2
    return 1
  fi
  echo "$deb"
}

if deb=$(build_package "$build" "$package_dir"); then
  pass "built $deb"
else
  fail "no package from $build"
  finish
  exit 1
fi
root="$work/root"
dpkg-deb -x "$deb" "$root"

# Depends must name the package of every shared library the programs need, as dpkg-shlibdeps
# found them, not a list written by hand.
depends=$(dpkg-deb -f "$deb" Depends)
depended=$(tr ',|' '\n' <<<"$depends" | awk '{ print $1 }')
missing=()
while read -r library; do
  owner=$(dpkg -S "$library" 2>/dev/null || dpkg -S "$(realpath "$library")" 2>/dev/null ||
    echo "$library (in no package)")
  owner=${owner%%:*}
  grep -qx "$owner" <<<"$depended" || missing+=("$owner")
done < <(for program in "$root/usr/bin/quorvelandis" "$root/usr/bin/quorvelandis-listen"; do
  # The libraries each program links itself, not those they bring in (libsndfile's codecs).
  needed=$(objdump -p "$program" | awk '$1 == "NEEDED" { print $2 }')
  ldd "$program" | awk -v needed="$needed" \
    'BEGIN { split(needed, names, "\n"); for (i in names) wanted[names[i]] = 1 }
     $2 == "=>" && ($1 in wanted) { print $3 }'
done | sort -u)
if [[ ${#missing[@]} -eq 0 ]]; then pass "Depends: $depends"; else
  fail "Depends ($depends) lacks ${missing[*]}"
fi

# lintian's errors fail the check; its warnings and notes are shown. Its temporary files, some of
# which it leaves behind, go to the check's own folder.
if TMPDIR="$work" lintian --fail-on error --display-info "$deb" 2> >(grep -v "root privileges" >&2); then
  pass "lintian shows no errors"
else
  fail "lintian"
fi

# The packaged program, as it would run from /usr/bin, kept away from any sound server: with no
# tone asked for it needs none, and none is started for it.
status=0
printf 'q\n' | ALSA_CONFIG_PATH=/dev/null PULSE_SERVER=unix:/nonexistent/quorvelandis-no-server \
  "$root/usr/bin/quorvelandis" >"$work/output" 2>/dev/null || status=$?
if [[ $status -eq 1 ]] && cmp -s "$work/output" tests/tuner/expected/help_screen.txt; then
  pass "usr/bin/quorvelandis: help screen, q, status 1"
else
  fail "usr/bin/quorvelandis: status $status, output: $(cat "$work/output")"
fi

# The packaged listener over pipes: its tunings, and the readings of a note it is given on
# standard input (a plucked 110 Hz string that sox makes), with no sound server reached.
status=0
first=$("$root/usr/bin/quorvelandis-listen" --tuning list 2>&1 | head -n 1) || status=$?
readings=$(sox -n -t wav -r 48000 -c 1 - synth 1 pluck 110 2>/dev/null |
  ALSA_CONFIG_PATH=/dev/null "$root/usr/bin/quorvelandis-listen" --file - 2>&1 |
  grep -c $'\tA2\t') || status=$?
if [[ $status -eq 0 && "$first" == "standard E2 A2 D3 G3 B3 E4" && $readings -gt 20 ]]; then
  pass "usr/bin/quorvelandis-listen: the tunings, and $readings readings of A2 from a pipe"
else
  fail "usr/bin/quorvelandis-listen: status $status, first tuning '$first', $readings readings"
fi

for program in quorvelandis quorvelandis-listen; do
  man_page=$(man --manpath="$root/usr/share/man" -w "$program" 2>&1) || true
  if [[ "$man_page" == "$root/usr/share/man/man1/$program.1.gz" ]] &&
    man -P cat -l "$man_page" 2>/dev/null | grep -q "EXIT STATUS"; then
    pass "man -w $program: usr/share/man/man1/$program.1.gz"
  else
    fail "man -w $program: $man_page"
  fi
done

# Reproducible: the last commit cloned into two folders of different names and depths, each
# built and packaged on its own (at different times, too), must give the same bytes.
if ! commit=$(git rev-parse --short HEAD 2>/dev/null); then
  echo "skipped: two builds alike: not a git checkout"
  skipped=1
  finish
  exit
fi
packages=()
for source in "$work/first/quorvelandis" "$work/second/elsewhere/tuner"; do
  if git clone -q . "$source" &&
    cmake -S "$source" -B "$source/build" -DBUILD_TESTING=OFF >"$work/build.log" 2>&1 &&
    cmake --build "$source/build" --parallel "$(nproc)" >>"$work/build.log" 2>&1 &&
    copy=$(build_package "$source/build" "$source/build"); then
    packages+=("$copy")
  else
    cat "$work/build.log" >&2
  fi
done
if [[ ${#packages[@]} -eq 2 ]] && cmp "${packages[@]}"; then
  pass "two builds of $commit in different folders make the same package"
else
  fail "two builds of $commit in different folders make different packages"
fi
finish
