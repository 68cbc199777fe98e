#!/bin/bash
# Decoding throughput of `setload-lib extract` against lhasa on the same
# -lh5- data (at least 20 MB of mixed text and binary), run alternately in
# one run, and the CRC's throughput.
#
#   bench/run.sh [BUILD_DIR] [ROUNDS]
#
# BUILD_DIR must hold a Release (or RelWithDebInfo) build with the tests
# enabled (for tests/codec/lzh2lib). Needs /usr/bin/lhasa and /usr/bin/jlha.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build/release}" && pwd)
rounds=${2:-7}
tool=$build/tools/setload-lib/setload-lib
wrap=$build/tests/codec/lzh2lib
corpus=$here/../shared/corpus
for f in "$tool" "$wrap" /usr/bin/lhasa /usr/bin/jlha; do
  [ -x "$f" ] || { echo "bench: missing $f" >&2; exit 1; }
done

work=$(mktemp -d /tmp/setload-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

# 20 MiB of text from the corpus benchmark archive, then 8 MiB of binary:
# the machine's own executables, which compress about as well as program
# files on a distribution disk do.
set +o pipefail  # head ends the producers early
/usr/bin/lhasa pq "$corpus/bench/text20m_lh5_jlha.lzh" | head -c 14680064 > MIXED.DAT
find /usr/bin -maxdepth 1 -type f -size +100k | sort | xargs cat 2>/dev/null | head -c 8388608 >> MIXED.DAT
set -o pipefail
size=$(stat -c %s MIXED.DAT)
jlha co5 MIXED.LZH MIXED.DAT > /dev/null
"$wrap" MIXED.LZH MIXED.LIB --expect MIXED.DAT > /dev/null
stored=$(stat -c %s MIXED.LIB)
echo "data: $size bytes (14 MiB text + 8 MiB binary), -lh5- stream $((stored - 41)) bytes"

now() { date +%s.%N; }
ours=() theirs=()
for ((i = 0; i < rounds; i++)); do
  rm -rf o1 o2
  mkdir o2
  t0=$(now); "$tool" extract -d o1 MIXED.LIB > /dev/null; t1=$(now)
  /usr/bin/lhasa xqw=o2 MIXED.LZH; t2=$(now)
  cmp -s o1/M0.BIN MIXED.DAT || { echo "bench: setload-lib output differs" >&2; exit 1; }
  cmp -s o2/* MIXED.DAT || { echo "bench: lhasa output differs" >&2; exit 1; }
  ours+=("$(echo "$t1 - $t0" | bc -l)")
  theirs+=("$(echo "$t2 - $t1" | bc -l)")
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
m1=$(median "${ours[@]}")
m2=$(median "${theirs[@]}")
printf 'setload-lib extract: median %.3f s  %.1f MB/s\n' "$m1" "$(echo "$size / $m1 / 1000000" | bc -l)"
printf 'lhasa x:             median %.3f s  %.1f MB/s\n' "$m2" "$(echo "$size / $m2 / 1000000" | bc -l)"
printf 'ratio (lhasa time / setload-lib time): %.2f\n' "$(echo "$m2 / $m1" | bc -l)"

crc=()
for ((i = 0; i < rounds; i++)); do
  t0=$(now); "$tool" crc MIXED.DAT > /dev/null; t1=$(now)
  crc+=("$(echo "$t1 - $t0" | bc -l)")
done
m3=$(median "${crc[@]}")
printf 'setload-lib crc:     median %.3f s  %.1f MB/s (whole process, file in page cache)\n' \
  "$m3" "$(echo "$size / $m3 / 1000000" | bc -l)"
