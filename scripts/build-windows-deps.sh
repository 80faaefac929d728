#!/usr/bin/env bash
# Cross-builds the libraries the listener links on Windows, FFTW 3 (double precision) and
# libsndfile, as static libraries into a prefix (by default build-windows/deps), from Debian's own
# source packages: Debian ships no mingw-w64 build of either. The sources come through apt-get
# with a private list of source archives and a private state folder, so the machine's own apt
# configuration is neither read for sources nor changed. A prefix built by this same script is
# kept, and a second run does nothing.
#
#   scripts/build-windows-deps.sh [PREFIX]
#
# FFTW: double precision, no threads, SSE2 kernels (which every x86-64 processor has).
# libsndfile: no external codecs, so it reads WAV (and WAVEX, RF64, W64), AIFF, AU, CAF, raw and
# the other uncompressed formats, but not FLAC, Ogg Vorbis, Opus or MP3.
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=$(realpath -m "${1:-build-windows/deps}")
toolchain=$PWD/cmake/mingw-w64-x86_64.cmake

# The recipe: this script and the toolchain. A prefix built from another recipe is built again.
recipe=$(cat "$0" "$toolchain" | sha256sum | cut -d' ' -f1)
if [[ "$(cat "$prefix/.recipe" 2>/dev/null)" == "$recipe" ]]; then
  echo "build-windows-deps: $prefix is up to date"
  exit 0
fi

started=$SECONDS
# Only a prefix of this script's own, or an empty one, is ever removed.
if [[ -e "$prefix" && ! -e "$prefix/.recipe" && -n "$(ls -A "$prefix")" ]]; then
  echo "build-windows-deps: $prefix holds files of something else; give an empty folder" >&2
  exit 2
fi
work="$prefix.work"
rm -rf "$prefix" "$work"
mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/apt/parts"
log="$work/build.log"
failed() {
  echo "build-windows-deps: $1 failed; the last lines of $log:" >&2
  tail -n 30 "$log" >&2
  exit 1
}

# Debian 12's source archives, the point releases and the security updates (libsndfile has had
# fixes there), checked against Debian's archive key as the machine's own packages are.
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
cat >"$work/apt/sources.list" <<EOF
deb-src [signed-by=$keyring] http://deb.debian.org/debian bookworm main
deb-src [signed-by=$keyring] http://deb.debian.org/debian-security bookworm-security main
EOF
apt=(apt-get -q -o "Dir::Etc::SourceList=$work/apt/sources.list"
  -o "Dir::Etc::SourceParts=$work/apt/parts" -o "Dir::State::Lists=$work/apt/lists"
  -o "Dir::Cache=$work/apt/cache" -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache=")
# apt hands downloads to its unprivileged user, who may not write here.
[[ $(id -u) -eq 0 ]] && apt+=(-o APT::Sandbox::User=root)
(
  cd "$work"
  "${apt[@]}" update
  "${apt[@]}" source --download-only fftw3 libsndfile
) >>"$log" 2>&1 || failed "fetching the sources"
# Unpacked with Debian's patches applied, the security fixes among them.
for package in fftw3 libsndfile; do
  dpkg-source -x "$(ls "$work"/${package}_*.dsc)" "$work/$package" >>"$log" 2>&1 ||
    failed "unpacking $package"
done

# No host library may be found for a Windows build.
export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH=""
build() {
  local package=$1
  shift
  echo "build-windows-deps: building $package" >&2
  cmake -S "$work/$package" -B "$work/$package-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" \
    >>"$log" 2>&1 || failed "configuring $package"
  cmake --build "$work/$package-build" --parallel "$(nproc)" >>"$log" 2>&1 ||
    failed "building $package"
  cmake --install "$work/$package-build" >>"$log" 2>&1 || failed "installing $package"
}
# FFTW's CMake build gives the SSE2 flag to every file, which is safe only because x86-64 always
# has SSE2 (AVX would not be); its configuration does not look for an aligned malloc on mingw,
# so FFTW's own is used.
build fftw3 -DBUILD_TESTS=OFF -DENABLE_THREADS=OFF -DENABLE_OPENMP=OFF -DDISABLE_FORTRAN=ON \
  -DENABLE_SSE2=ON -DCMAKE_C_FLAGS=-DWITH_OUR_MALLOC
build libsndfile -DBUILD_TESTING=OFF -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF \
  -DENABLE_EXTERNAL_LIBS=OFF -DENABLE_MPEG=OFF -DENABLE_CPACK=OFF -DINSTALL_MANPAGES=OFF

rm -rf "$work"
echo "$recipe" >"$prefix/.recipe"
echo "build-windows-deps: FFTW and libsndfile built into $prefix in $((SECONDS - started)) s"
