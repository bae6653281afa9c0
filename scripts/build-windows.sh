#!/usr/bin/env bash
# Cross-builds the three libraries as 64-bit Windows DLLs, featurize.exe and
# the tests into ./build-windows (or $BUILD_DIR) with Debian's mingw-w64.
# The dependencies are built once from Debian's source packages into
# build-windows/deps and reused by later runs. Extra arguments go to CMake.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build-windows}"
deps="$build_dir/deps"
prefix="$deps/prefix"
jobs="${JOBS:-$(nproc)}"
[ "$jobs" -gt 4 ] && jobs=4
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
host=x86_64-w64-mingw32

packages=(mingw-w64 g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
          wine wine64 dpkg-dev cmake make pkg-config python3 clang lld llvm)
sources=(fftw3 googletest benchmark tiff libpng1.6 libjpeg-turbo zlib eigen3 nlohmann-json3 cli11)

missing_packages() {
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
  done
}

# A deb-src twin of every configured archive, unless one exists already.
ensure_deb_src() {
  if grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    return 1
  fi
  local out=/etc/apt/sources.list.d/suite-deb-src.sources
  : >"$out"
  for f in /etc/apt/sources.list.d/*.sources; do
    [ "$f" = "$out" ] && continue
    sed -E 's/^Types:.*/Types: deb-src/' "$f" >>"$out"
    echo >>"$out"
  done
  if [ -f /etc/apt/sources.list ]; then
    sed -nE 's/^deb (.*)/deb-src \1/p' /etc/apt/sources.list >/etc/apt/sources.list.d/suite-deb-src.list
  fi
  return 0
}

install_prerequisites() {
  local need_update=0
  local missing
  missing="$(missing_packages)"
  if [ "$(id -u)" -ne 0 ]; then
    if [ -n "$missing" ]; then
      echo "Missing Debian packages. Install them with:" >&2
      echo "  sudo apt-get install -y --no-install-recommends" $missing >&2
      exit 1
    fi
    return
  fi
  ensure_deb_src && need_update=1
  [ -n "$missing" ] && need_update=1
  if [ "$need_update" -eq 1 ]; then
    apt-get update -qq
  fi
  if [ -n "$missing" ]; then
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing >/dev/null
  fi
}

# Unpacks a source package once, into $source_dir.
fetch_source() {
  local name="$1"
  mkdir -p "$deps/src/$name"
  if [ ! -f "$deps/src/$name/.unpacked" ]; then
    (
      cd "$deps/src/$name"
      # The newest version first; a mirror may lack one archive's sources
      # (security updates), so older versions of the package are tried too.
      for version in "" $(apt-cache showsrc "$name" | sed -n 's/^Version: //p' | sort -u -r -V); do
        rm -rf ./*
        apt-get source -qq "$name${version:+=$version}" >/dev/null 2>&1 && exit 0
      done
      echo "apt-get source $name failed" >&2
      exit 1
    )
    touch "$deps/src/$name/.unpacked"
  fi
  source_dir="$(find "$deps/src/$name" -mindepth 1 -maxdepth 1 -type d | head -n 1)"
}

done_stamp() { [ -f "$deps/stamps/$1" ]; }
mark_done() { mkdir -p "$deps/stamps"; touch "$deps/stamps/$1"; }

cmake_dependency() {
  local name="$1"
  shift
  fetch_source "$name"
  local src="$source_dir"
  cmake -S "$src" -B "$deps/build/$name" -G "Unix Makefiles" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DSUITE_WINDOWS_PREFIX="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR="$prefix/lib" \
    -DBUILD_SHARED_LIBS=OFF -DCMAKE_POLICY_DEFAULT_CMP0074=NEW "$@" >"$deps/logs/$name.log" 2>&1
  cmake --build "$deps/build/$name" -j "$jobs" >>"$deps/logs/$name.log" 2>&1
  cmake --install "$deps/build/$name" >>"$deps/logs/$name.log" 2>&1
}

# Debian's zlib source carries no Windows makefile; the library is a
# handful of C files.
build_zlib() {
  fetch_source zlib
  local src="$source_dir"
  local objects="$deps/build/zlib"
  mkdir -p "$objects"
  local f
  for f in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate inftrees trees uncompr zutil; do
    $host-gcc-posix -O2 -c "$src/$f.c" -o "$objects/$f.o"
  done
  rm -f "$objects/libz.a"
  $host-ar rcs "$objects/libz.a" "$objects"/*.o
  install -D -m 644 "$objects/libz.a" "$prefix/lib/libz.a"
  install -D -m 644 -t "$prefix/include" "$src/zlib.h" "$src/zconf.h"
}

# Double precision only, as Debian builds its amd64 library for SIMD, with
# FFTW's own aligned allocator (the Windows C runtime has no posix_memalign)
# and the threads library as a separate archive.
build_fftw() {
  fetch_source fftw3
  local src="$source_dir"
  local dirs="support kernel simd-support dft rdft reodft api"
  (
    cd "$src"
    ./configure --host=$host --prefix="$prefix" --enable-static --disable-shared \
      --with-our-malloc --enable-sse2 --enable-avx --enable-threads --disable-fortran --disable-doc \
      CC=$host-gcc-posix CFLAGS="-O2 -Wa,-muse-unaligned-vector-move" >"$deps/logs/fftw3.log" 2>&1
    # The library and its threads archive only: no tests, tools or manual.
    local dir
    for dir in $dirs; do
      make -C "$dir" -j "$jobs" >>"$deps/logs/fftw3.log" 2>&1
    done
    make -j "$jobs" libfftw3.la >>"$deps/logs/fftw3.log" 2>&1
    make -C threads -j "$jobs" >>"$deps/logs/fftw3.log" 2>&1
    {
      make install-libLTLIBRARIES install-pkgconfigDATA
      make -C api install-includeHEADERS
      make -C threads install-libLTLIBRARIES
    } >>"$deps/logs/fftw3.log" 2>&1
  )
}

build_dependencies() {
  mkdir -p "$deps/logs" "$prefix"
  local step
  for step in zlib fftw; do
    if ! done_stamp "$step"; then
      echo "building $step"
      "build_$step"
      mark_done "$step"
    fi
  done
  local -A options=(
    [googletest]="-DBUILD_GMOCK=ON -DINSTALL_GTEST=ON"
    [benchmark]="-DGIT_VERSION=0.0.0 -DBENCHMARK_ENABLE_TESTING=OFF -DBENCHMARK_ENABLE_GTEST_TESTS=OFF -DBENCHMARK_ENABLE_WERROR=OFF -DBENCHMARK_ENABLE_LTO=OFF"
    [tiff]="-Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF -Dtiff-docs=OFF -Dtiff-deprecated=OFF -Dzlib=ON -Dpixarlog=ON -Djpeg=ON -Dold-jpeg=OFF -Djbig=OFF -Dlerc=OFF -Dlzma=OFF -Dzstd=OFF -Dwebp=OFF -Dlibdeflate=OFF -Dcxx=OFF"
    [libpng1.6]="-DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DZLIB_ROOT=$prefix"
    [libjpeg-turbo]="-DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF"
    [eigen3]="-DBUILD_TESTING=OFF -DEIGEN_BUILD_DOC=OFF -DEIGEN_BUILD_PKGCONFIG=OFF"
    [nlohmann-json3]="-DJSON_BuildTests=OFF -DJSON_Install=ON"
    [cli11]="-DCLI11_BUILD_TESTS=OFF -DCLI11_BUILD_EXAMPLES=OFF -DCLI11_BUILD_DOCS=OFF -DCLI11_PRECOMPILED=OFF"
  )
  for step in googletest benchmark libjpeg-turbo tiff libpng1.6 eigen3 nlohmann-json3 cli11; do
    if ! done_stamp "$step"; then
      echo "building $step"
      # shellcheck disable=SC2086
      cmake_dependency "$step" ${options[$step]}
      mark_done "$step"
    fi
  done
}

report_failure() {
  echo "build-windows.sh: failed; the logs of the dependencies are in $deps/logs" >&2
  local newest
  newest="$(ls -t "$deps"/logs/*.log 2>/dev/null | head -n 1)"
  [ -n "$newest" ] && tail -n 30 "$newest" >&2
}

install_prerequisites
trap 'status=$?; [ "$status" -eq 0 ] || report_failure' EXIT
build_dependencies
trap - EXIT

cmake -S "$root" -B "$build_dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DSUITE_WINDOWS_PREFIX="$prefix" \
  -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
cmake --build "$build_dir" -j "$jobs"
