#!/usr/bin/env bash
# No instruction beyond plain x86-64 outside the AVX2 variant's functions:
# a copy of an inline function or template built for AVX2 that the linker
# chose for everyone would stop the binary on an older processor, and only
# where that code runs. Usage: plain_code.sh BINARY...
set -euo pipefail
status=0
for bin in "$@"; do
  # VEX-encoded (v...) and BMI/LZCNT/MOVBE instructions, by function.
  # TZCNT is left out: the compiler writes it for plain code too, since a
  # processor without BMI runs its encoding as BSF, which gives the same
  # result for the nonzero operands it is used on.
  found=$(objdump -d --no-show-raw-insn -C "$bin" | awk '
    /^[0-9a-f]+ <.*>:$/ { fn = $0; next }
    /\t(v[a-z0-9]+|andn|bextr|blsi|blsmsk|blsr|bzhi|mulx|pdep|pext|rorx|sarx|shlx|shrx|lzcnt|movbe)[ \t]/ {
      if (fn !~ /isa_avx2/) n[fn]++
    }
    END { for (f in n) print n[f], f }')
  if [[ -n "$found" ]]; then
    echo "$bin: AVX2-level instructions outside the AVX2 variant:"
    echo "$found" | sort -rn | head -20
    status=1
  fi
  count=$(objdump -t -C "$bin" | grep -c 'isa_avx2::' || true)
  if (( count == 0 )) && nm "$bin" | grep -q isa_base; then
    echo "$bin: no AVX2 variant linked in"
    status=1
  fi
done
exit $status
