#!/usr/bin/env bash
# Builds both programs (installing missing Debian packages first) and starts one:
#   scripts/run.sh                  the tone tuner, quorvelandis
#   scripts/run.sh listen [ARG...]  the listener, quorvelandis-listen, with its options
# It builds in build-run/, apart from the test command's build/, so neither undoes the other's
# settings.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build-run -DBUILD_TESTING=OFF >/dev/null
cmake --build build-run --parallel "$(nproc)" >/dev/null
if [[ "${1:-}" == listen ]]; then
  shift
  exec build-run/quorvelandis-listen "$@"
fi
exec build-run/quorvelandis
