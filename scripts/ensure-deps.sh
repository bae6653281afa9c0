#!/usr/bin/env bash
# Installs the Debian packages the build needs when run as root; otherwise
# names the one apt-get line that would install what is missing.
set -euo pipefail

packages=(g++ cmake make pkg-config libfftw3-dev libeigen3-dev libtiff-dev
          libpng-dev libjpeg-dev nlohmann-json3-dev libcli11-dev
          libgtest-dev libbenchmark-dev binutils
          python3 python3-numpy python3-pandas python3-pytest python3-tifffile
          python3-pil python3-tqdm python3-distributed python3-yaml
          python3-pip python3-setuptools python3-wheel python3-venv patchelf
          python3-jsonschema)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "Missing Debian packages. Install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
