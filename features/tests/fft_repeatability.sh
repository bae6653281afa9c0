#!/bin/sh
# Runs the FFT-based families in two processes, the second while the machine
# is loaded (busy processes beside it, busy threads inside it), and requires
# the same bits from both.
set -eu
values=$1
quiet=$(mktemp)
loaded=$(mktemp)
pids=""
cleanup() {
  for pid in $pids; do kill "$pid" 2>/dev/null || true; done
  rm -f "$quiet" "$loaded"
}
trap cleanup EXIT
"$values" > "$quiet"
for i in 1 2 3; do
  sh -c 'while :; do :; done' &
  pids="$pids $!"
done
"$values" --spin 3 > "$loaded"
if ! cmp -s "$quiet" "$loaded"; then
  echo "FFT-based values differ between a quiet and a loaded run:"
  diff "$quiet" "$loaded" | head -20
  exit 1
fi
echo "$(wc -l < "$quiet") families bit-identical across both runs"
