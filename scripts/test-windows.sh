#!/usr/bin/env bash
# Runs the CTest suite of the Windows build (scripts/build-windows.sh) under
# Wine, then the LoadLibrary host on the three DLLs, then compares the values
# with the Linux build's (scripts/compare-platforms.py) when there is one.
# One Wine session stays up for the whole run: otherwise Wine's background
# services can hold a test's output pipe open and keep CTest waiting for
# minutes.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build-windows}"
jobs="${JOBS:-$(nproc)}"
[ "$jobs" -gt 4 ] && jobs=4
bin="$build_dir/bin"
for dll in _VarrowLib _DunlinLib _KestrelLib; do
  [ -f "$bin/$dll.dll" ] || { echo "$bin/$dll.dll is missing: run scripts/build-windows.sh first" >&2; exit 1; }
done

export WINEPREFIX="$build_dir/wine"
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko installers, no windows: nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY

mkdir -p "$WINEPREFIX"
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
wine wineboot --init >/dev/null 2>&1

for dll in _VarrowLib _DunlinLib _KestrelLib; do
  echo "$dll.dll imports: $(x86_64-w64-mingw32-objdump -p "$bin/$dll.dll" | sed -n 's/^\s*DLL Name: //p' | tr '\n' ' ')"
done
status=0
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" || status=$?
echo "LoadLibrary host:"
wine "$bin/windows_host.exe" "$(winepath -w "$bin")" || status=$?
# The Linux build's values beside the DLLs' (README, "Numbers across
# platforms"), when build/ holds the Linux featurize of the same tree;
# _KestrelLib and extractEHD must agree to the bit.
linux_featurize="${LINUX_BUILD_DIR:-$root/build}/bin/featurize"
if [ -x "$linux_featurize" ]; then
  python=/usr/bin/python3
  [ -x "$python" ] || python=python3
  echo "Linux and Windows values:"
  "$python" "$root/scripts/compare-platforms.py" --linux "$linux_featurize" --windows "$bin/featurize.exe" \
    --expect-identical _KestrelLib,_DunlinLib/extractEHD || status=$?
fi
exit "$status"
