#!/usr/bin/env bash
# Builds the plumex wheel from the libraries of a built tree (./build, or
# $BUILD_DIR: nothing is compiled again), installs it into a fresh virtual
# environment and, from outside the source tree, checks that
#   - the wheel's libraries give the build tree's values bit for bit: every
#     value featurize prints for the photograph, and the package's default
#     feature set of it;
#   - the package's tests pass against the installed package (among them
#     the check that the wheel holds everything its libraries load), and it
#     runs where the system's copies of the libraries it bundles are hidden.
# The wheel is left in $WHEEL_DIR when that is set.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build}"
python=/usr/bin/python3
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
photograph="$root/data/astronaut.tif"
bash "$root/scripts/ensure-deps.sh"

PLUMEX_CMAKE_BUILD_DIR="$build_dir" "$python" -m pip wheel --no-build-isolation --no-deps -q \
  -w "$work/dist" "$root"
wheel="$(ls "$work"/dist/plumex-*-linux_x86_64.whl)"
echo "built $(basename "$wheel")"
if [ -n "${WHEEL_DIR:-}" ]; then
  mkdir -p "$WHEEL_DIR"
  cp "$wheel" "$WHEEL_DIR/"
fi

# numpy, pandas and the other dependencies come from Debian's packages.
"$python" -m venv --system-site-packages "$work/venv"
venv_python="$work/venv/bin/python"
"$venv_python" -m pip install -q --no-index "$wheel"

cd "$work"
unset PLUMEX_LIBRARY_DIR PLUMEX_CATALOGUE PYTHONPATH
export PYTHONDONTWRITEBYTECODE=1
libs="$("$venv_python" -c 'import plumex, pathlib; print(pathlib.Path(plumex.__file__).parent / "libs")')"
case "$libs" in
  "$work"/venv/*) ;;
  *) echo "test-wheel.sh: the virtual environment imports plumex from $libs" >&2; exit 1 ;;
esac

if [ -x "$build_dir/bin/featurize" ]; then
  "$build_dir/bin/featurize" --compact "$photograph" >featurize-build.json 2>/dev/null
  "$build_dir/bin/featurize" --compact --lib-dir "$libs" "$photograph" >featurize-wheel.json 2>/dev/null
  cmp featurize-build.json featurize-wheel.json
  echo "featurize: the wheel's libraries give the build tree's values"
fi

"$venv_python" -c 'import sys, numpy, plumex; numpy.save(sys.argv[2], plumex.read_image(sys.argv[1]))' \
  "$photograph" photograph.npy
default_set='import sys, numpy, plumex
numpy.save(sys.argv[2], plumex.features(numpy.load(sys.argv[1]), output="numpy"))'
"$venv_python" -c "$default_set" photograph.npy wheel.npy
PLUMEX_LIBRARY_DIR="$build_dir/lib" "$venv_python" -c "$default_set" photograph.npy build.npy
cmp wheel.npy build.npy
echo "plumex.features: the wheel's libraries give the build tree's values"

# As on a machine without FFTW, libtiff and its codecs: the system's copies
# of every library the wheel bundles hidden (in a mount namespace of this
# command alone, so root only), but those the interpreter itself loads
# (zlib); the build tree's libraries must then fail to load, the wheel's give
# the same values.
if [ "$(id -u)" -eq 0 ] && unshare -m true 2>/dev/null; then
  ldd "$(readlink -f "$venv_python")" | awk '$2 == "=>" { print $3 }' | xargs -r readlink -f | sort -u >interpreter.txt
  mapfile -t system_copies < <(awk -F'\t' '!/^#/ { print $4 }' "$libs/BUNDLED.txt" | xargs -r readlink -f | sort -u |
                               comm -23 - interpreter.txt)
  without_them() {
    unshare -m sh -c 'n=$1; shift; while [ "$n" -gt 0 ]; do mount --bind /dev/null "$1"; shift; n=$((n - 1)); done
                      exec "$@"' sh "${#system_copies[@]}" "${system_copies[@]}" "$@"
  }
  if without_them "$venv_python" -c 'import ctypes, sys; ctypes.CDLL(sys.argv[1])' "$build_dir/lib/_VarrowLib.so" \
      2>/dev/null; then
    echo "test-wheel.sh: the build tree's _VarrowLib.so loads with its libraries hidden" >&2
    exit 1
  fi
  without_them "$venv_python" -c "$default_set" photograph.npy hidden.npy
  cmp wheel.npy hidden.npy
  echo "plumex.features: the same values with ${#system_copies[@]} system libraries hidden"
fi

# All but the 20-second stress test of interrupted batches, which CTest's
# run of the same tests has just made and which depends on nothing installed.
PLUMEX_TEST_INSTALLED=1 "$venv_python" -m pytest -q -p no:cacheprovider "$root/python/tests" \
  -k "not test_batches_interrupted_again_and_again"
