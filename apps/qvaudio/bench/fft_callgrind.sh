#!/usr/bin/env bash
# Instruction counts of rfft+irfft against FFTW's measured plan, per length:
# repeatable where wall-clock timings on a loaded machine are not.
#   fft_callgrind.sh BENCH_BINARY [REPS] [LENGTHS...]
set -euo pipefail
bench="$1"
reps="${2:-4}"
shift $(( $# >= 2 ? 2 : 1 ))
lengths=("$@")
[ ${#lengths[@]} -gt 0 ] || lengths=(4096 8192 16384 32768 65536 131072 262144)
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
printf '%8s %16s %16s %7s\n' n ours fftw ratio
for n in "${lengths[@]}"; do
  # FFTW measures its plans natively once; the callgrind run reuses them.
  "$bench" --count "$n" 1 "$work/wisdom" >/dev/null
  out="$work/cg.$n"
  valgrind --tool=callgrind --callgrind-out-file="$out" \
    --toggle-collect='*count_ours*' --toggle-collect='*count_fftw*' \
    "$bench" --count "$n" "$reps" "$work/wisdom" >/dev/null 2>"$work/log" || { cat "$work/log"; exit 1; }
  # Inclusive counts of the two counted functions.
  read -r ours fftw < <(callgrind_annotate --inclusive=yes "$out" 2>/dev/null | awk '
    /count_ours/ { gsub(",", "", $1); o = $1 }
    /count_fftw/ { gsub(",", "", $1); f = $1 }
    END { print o, f }')
  awk -v n="$n" -v o="$ours" -v f="$fftw" 'BEGIN { printf "%8d %16d %16d %7.2f\n", n, o / 1, f / 1, o / f }'
done
