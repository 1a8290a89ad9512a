#!/usr/bin/env bash
# The portable binary on an emulated processor without AVX2 or FMA: it must
# pick the plain variant by itself and give the same bytes as on this machine.
# Usage: old_processor.sh FX_RENDER WORK_DIR. Skips (77) without qemu-user.
set -euo pipefail
render=$1 work=$2
command -v qemu-x86_64 > /dev/null || { echo "qemu-x86_64 not installed"; exit 77; }
mkdir -p "$work"
"$render" -q --seconds 3 -o "$work/here.wav"
for cpu in Westmere Nehalem; do
  qemu-x86_64 -cpu "$cpu" "$render" -q --seconds 3 -o "$work/$cpu.wav" 2> "$work/$cpu.err" || {
    cat "$work/$cpu.err"; echo "fx-render failed on $cpu"; exit 1; }
  cmp "$work/here.wav" "$work/$cpu.wav"
done
# Asking for the variant the processor lacks is refused, not obeyed.
if qemu-x86_64 -cpu Westmere "$render" -q --seconds 0.1 --isa avx2 -o "$work/refused.wav" \
     2> "$work/refused.err"; then
  echo "--isa avx2 accepted on Westmere"; exit 1
fi
grep -q "cannot run it" "$work/refused.err"
echo "same bytes on Westmere and Nehalem"
