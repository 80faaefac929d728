#!/usr/bin/env bash
# Builds the Debian package from a configured build directory (default build/), checks it with
# lintian, then, as root, installs it with dpkg, runs the installed program on a piped session,
# finds its man page and removes it again.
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

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
deb="$package_dir/quorvelandis_${version}_$(dpkg --print-architecture).deb"
rm -f "$deb"
if cpack --config "$build/CPackConfig.cmake" -B "$package_dir" >"$work/cpack.log" 2>&1 &&
  [[ -f "$deb" ]]; then
  pass "built $deb"
else
  cat "$work/cpack.log" >&2
  fail "no $deb"
  finish
  exit 1
fi

# Depends must name the package of every shared library the program needs, as dpkg-shlibdeps
# found them, not a list written by hand.
depends=$(dpkg-deb -f "$deb" Depends)
depended=$(tr ',|' '\n' <<<"$depends" | awk '{ print $1 }')
dpkg-deb -x "$deb" "$work/root"
missing=()
while read -r library; do
  owner=$(dpkg -S "$library" 2>/dev/null || dpkg -S "$(realpath "$library")" 2>/dev/null ||
    echo "$library (in no package)")
  owner=${owner%%:*}
  grep -qx "$owner" <<<"$depended" || missing+=("$owner")
done < <(ldd "$work/root/usr/bin/quorvelandis" | sed -n 's/.* => \(\/[^ ]*\) .*/\1/p')
if [[ ${#missing[@]} -eq 0 ]]; then pass "Depends: $depends"; else
  fail "Depends ($depends) lacks ${missing[*]}"
fi

# lintian's errors fail the check; its warnings and notes are shown.
if lintian --fail-on error --display-info "$deb" 2> >(grep -v "root privileges" >&2); then
  pass "lintian shows no errors"
else
  fail "lintian"
fi

if [[ $(id -u) -ne 0 ]]; then
  echo "skipped: installing the package needs root"
  skipped=4
  finish
  exit
fi

remove() { dpkg -r quorvelandis >/dev/null 2>&1 || true; }
trap 'remove; rm -rf "$work"' EXIT

# A machine set up to leave manual pages out (a path-exclude in /etc/dpkg/dpkg.cfg.d/) still gets
# this package's own: the command line's path-include comes after the configuration's excludes.
if dpkg -i --path-include="/usr/share/man/man1/quorvelandis.1.gz" "$deb" >/dev/null; then
  pass "dpkg -i"
else
  fail "dpkg -i"
  finish
  exit 1
fi

status=0
printf 'q\n' | /usr/bin/quorvelandis >"$work/output" 2>/dev/null || status=$?
if [[ $status -eq 1 ]] && cmp -s "$work/output" tests/expected/help_screen.txt; then
  pass "/usr/bin/quorvelandis: help screen, q, status 1"
else
  fail "/usr/bin/quorvelandis: status $status, output: $(cat "$work/output")"
fi

man_page=$(man -w quorvelandis 2>&1) || true
if [[ "$man_page" == /usr/share/man/man1/quorvelandis.1.gz ]] &&
  man -P cat quorvelandis 2>/dev/null | grep -q "EXIT STATUS"; then
  pass "man -w quorvelandis: $man_page"
else
  fail "man -w quorvelandis: $man_page"
fi

installed=$(dpkg -L quorvelandis)
dpkg -r quorvelandis >/dev/null
left=()
for path in $installed; do
  [[ -f "$path" ]] && left+=("$path")
done
if [[ ${#left[@]} -eq 0 ]] && ! dpkg -s quorvelandis >/dev/null 2>&1; then
  pass "dpkg -r leaves nothing behind"
else
  fail "dpkg -r left ${left[*]}"
fi
finish
