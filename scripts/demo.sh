#!/usr/bin/env bash
# Builds the suite and prints every feature of the bundled sample photograph
# as JSON. Any arguments go to featurize (e.g. a TIFF path).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/build.sh" >&2
exec "${BUILD_DIR:-$root/build}/bin/featurize" "$@"
