#!/usr/bin/env bash
# clang-tidy (the checks of .clang-tidy) over the sources of the three
# libraries and featurize, in parallel, from the compile commands of a build
# configured for the purpose (build-tidy/, or $TIDY_BUILD_DIR). Fails on any
# finding. CI runs it; about a minute a core.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${TIDY_BUILD_DIR:-$root/build-tidy}"
tidy="$(command -v clang-tidy-14 || command -v clang-tidy || true)"
runner="$(command -v run-clang-tidy-14 || command -v run-clang-tidy || true)"
if [[ -z "$tidy" || -z "$runner" ]]; then
  echo "clang-tidy is missing: apt-get install clang-tidy" >&2
  exit 2
fi
cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DSUITE_TESTS=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
# The libraries' own sources and featurize's, not their tests, benchmarks or
# fuzz targets.
sources='/((features/src|edge_texture/src|descriptors/(frame|color|texture_shape)|common/src)/.*|tools/featurize/[^/]*)\.cpp$'
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
status=0
"$runner" -clang-tidy-binary "$tidy" -p "$build_dir" -j "${TIDY_JOBS:-$(nproc)}" -quiet "$sources" >"$log" 2>&1 || status=$?
# The findings, without the runner's command lines and clang's counts.
sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -v -E '^[0-9]+ warnings? generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter|clang-tidy(-14)? .*-p=' || true
if ((status != 0)); then
  echo "clang-tidy found the faults above (checks: .clang-tidy)" >&2
  exit 1
fi
echo "clang-tidy: no findings in the libraries and featurize"
