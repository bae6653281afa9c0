#!/usr/bin/env bash
# Builds what the Windows build ships (the three DLLs with their debug files,
# .def files and import libraries, featurize.exe) a second time, from the
# same tree into another directory, and checks that every file has the same
# bytes as in the first build (scripts/build-windows.sh). Only those targets
# are built again: about a third of the whole build's time.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build-windows}"
again="$build_dir/again"
jobs="${JOBS:-$(nproc)}"
[ "$jobs" -gt 4 ] && jobs=4
[ -f "$build_dir/bin/_VarrowLib.dll" ] || { echo "run scripts/build-windows.sh first" >&2; exit 1; }

[ -n "${KEEP_AGAIN:-}" ] || rm -rf "$again"
cmake -S "$root" -B "$again" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DSUITE_WINDOWS_PREFIX="$build_dir/deps/prefix" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
cmake --build "$again" -j "$jobs" --target _VarrowLib _DunlinLib _KestrelLib featurize \
  _VarrowLib_msvc_import_library _DunlinLib_msvc_import_library _KestrelLib_msvc_import_library >/dev/null

status=0
compared=0
for file in bin/_VarrowLib.{dll,dll.debug,def,lib} bin/_DunlinLib.{dll,dll.debug,def,lib} \
  bin/_KestrelLib.{dll,dll.debug,def,lib} bin/featurize.exe bin/featurize.exe.debug \
  archive/lib_VarrowLib.dll.a archive/lib_DunlinLib.dll.a archive/lib_KestrelLib.dll.a; do
  compared=$((compared + 1))
  if ! cmp -s "$build_dir/$file" "$again/$file"; then
    echo "differs between the two builds: $file ($(cmp -l "$build_dir/$file" "$again/$file" 2>/dev/null | wc -l) bytes)"
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "two builds of the tree: $compared shipped files, the same bytes"
[ -n "${KEEP_AGAIN:-}" ] || rm -rf "$again"
exit "$status"
