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
