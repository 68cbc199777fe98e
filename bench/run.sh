#!/bin/bash
# The codec against its peers, whole process against whole process, on the
# same data in one run:
#   decode   setload-lib test (decode + CRC check)  vs  libdeflate-gunzip -c (gzip -6)
#   extract  setload-lib extract (into a new folder) vs lhasa x (into a new folder)
#   crc      setload-lib crc                         vs  cksum
#   pack     setload-lib pack                        vs  jlha co5 (sizes too)
#   install  headless setload installing the member  vs  lhasa x (text only)
# each on the 20 MiB benchmark text and on a mixed set (14 MiB of that text
# and 8 MiB of the machine's executables), and decode once more on 80 MiB
# (the text four times). The two commands of a pair run
# alternately, ROUNDS times each (more for the short ones); a line gives
# both medians and the ratio (peer time / our time: above 1 means we are
# faster).
#
# Then the installer against copying, on a product of PRODUCT_FILES files
# (the mixed set cut into pieces, in 10 folders), as loose files and as
# compressed library members: onto a directory against `cp -r` + `sync` of
# the same tree, onto a FAT16 image against `mcopy -s` + `sync`; --log
# against no log; system calls per file against cp's (strace -f -c); the
# peak memory of each (/usr/bin/time); the first screen (a headless run of a
# script that stops at once) against a C program that does nothing. These
# lines give the ratio the other way round (our time / the other's: the
# targets are at most 2, 2, 1.1 and 1.5).
#
#   bench/run.sh [BUILD_DIR] [ROUNDS] [codec|installs ...]
#
# SETLOAD_CORPUS names the corpus folder when it is not ../shared/corpus.
# BUILD_DIR must hold a Release build with the tests enabled (setload,
# tools/setload-lib/setload-lib, tests/codec/lzh2lib). Needs the Debian
# packages lhasa, jlha-utils and libdeflate-tools, and bash 5.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build/release}" && pwd)
rounds=${2:-7}
shift $(($# < 2 ? $# : 2))
parts=("$@")
[ ${#parts[@]} -gt 0 ] || parts=(codec installs)
setload=$build/setload
tool=$build/tools/setload-lib/setload-lib
wrap=$build/tests/codec/lzh2lib
# The shared folder beside the repository (or beside the folder of work trees).
corpus=${SETLOAD_CORPUS:-$here/../shared/corpus}
[ -d "$corpus" ] || corpus=$here/../../shared/corpus
for f in "$setload" "$tool" "$wrap" /usr/bin/lhasa /usr/bin/jlha /usr/bin/libdeflate-gunzip \
         /usr/bin/cksum /usr/bin/mcopy /usr/sbin/mkfs.fat /usr/bin/strace /usr/bin/time /usr/bin/cc; do
  [ -x "$f" ] || { echo "bench: missing $f (apt-get install lhasa jlha-utils libdeflate-tools mtools dosfstools strace time gcc)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/setload-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "rounds: $rounds of each command (decode 3x, crc 5x, first screen 20x), alternated; medians of whole-process wall-clock times"

# ---- data ---------------------------------------------------------------------------

set +o pipefail  # head ends the producers early
/usr/bin/lhasa pq "$corpus/bench/text20m_lh5_jlha.lzh" > TEXT.DAT
head -c 14680064 TEXT.DAT > MIXED.DAT
find /usr/bin -maxdepth 1 -type f -size +100k | sort | xargs cat 2>/dev/null | head -c 8388608 >> MIXED.DAT
set -o pipefail
cp "$corpus/bench/text20m_lh5_jlha.lzh" TEXT.LZH
jlha co5q MIXED.LZH MIXED.DAT > /dev/null
for set in TEXT MIXED; do
  # The jlha stream itself, behind one of our headers: both decoders read
  # the same compressed bytes.
  "$wrap" $set.LZH $set.LIB --expect $set.DAT > /dev/null
  gzip -6 -c $set.DAT > $set.GZ
  mkdir -p disk-$set
  cp $set.LIB disk-$set/
  printf 'Bench\r\n1.0\r\nBench Disk 1\r\n' > disk-$set/DISK.ID
  printf '@DefineProject\n  @NAME = "Bench"\n  @VERSION = "1.0"\n  @OUTDRIVE = C\n  @SUBDIR = "\\BENCH"\n@EndProject\n@DefineDisk\n  @Label = "Bench Disk 1"\n  @BeginLib %s.LIB\n  @File M0.BIN\n  @EndLib\n@EndDisk\n' \
    $set > disk-$set/SETLOAD.DAT
done
# 80 MiB for the decoder alone: the text four times, as one stream.
for i in 1 2 3 4; do cat TEXT.DAT; done > TEXT80.DAT
jlha co5q TEXT80.LZH TEXT80.DAT > /dev/null
"$wrap" TEXT80.LZH TEXT80.LIB --expect TEXT80.DAT > /dev/null
gzip -6 -c TEXT80.DAT > TEXT80.GZ
# The data just written goes to the disk now, not while the first pairs run.
sync

# ---- timing --------------------------------------------------------------------------

# Microseconds since the epoch, without starting a process.
now() { echo "${EPOCHREALTIME/./}"; }
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# timed NAME PREP_A CMD_A PREP_B CMD_B CHECK [TIMES]: runs CMD_A and CMD_B
# alternately, ROUNDS x TIMES times each, each after its PREP (not timed),
# then CHECK once; sets ma and mb to the medians in microseconds. Commands
# of a few milliseconds take more rounds, so that a stray delay of the
# machine moves the median less.
timed() {
  local name=$1 prep_a=$2 cmd_a=$3 prep_b=$4 cmd_b=$5 check=$6 n=$((rounds * ${7:-1})) t0 t1 a=() b=()
  for ((i = 0; i < n; i++)); do
    eval "$prep_a"
    t0=$(now); eval "$cmd_a" > /dev/null 2>&1 || { echo "bench: $cmd_a failed" >&2; exit 1; }; t1=$(now)
    a+=($((t1 - t0)))
    eval "$prep_b"
    t0=$(now); eval "$cmd_b" > /dev/null 2>&1 || { echo "bench: $cmd_b failed" >&2; exit 1; }; t1=$(now)
    b+=($((t1 - t0)))
  done
  eval "$check" || { echo "bench: $name: output differs" >&2; exit 1; }
  ma=$(median "${a[@]}")
  mb=$(median "${b[@]}")
}

# pair NAME PREP_A CMD_A PREP_B CMD_B CHECK [TIMES]: as timed; prints one
# line with the ratio the other's / ours (above 1 means we are faster).
pair() {
  local ma mb
  timed "$@"
  awk -v n="$1" -v a="$ma" -v b="$mb" -v peer="${5%% *}" \
    'BEGIN { printf "%-16s ours %8.1f ms   %-18s %8.1f ms   ratio %5.2f\n", n, a / 1000, peer, b / 1000, b / a }'
}

# rpair NAME PREP_A CMD_A PREP_B CMD_B CHECK [TIMES] [PEER]: as pair, the
# ratio the other way round (ours / the other's: below 1 means we are faster).
rpair() {
  local ma mb
  timed "$@"
  awk -v n="$1" -v a="$ma" -v b="$mb" -v peer="${8:-${5%% *}}" \
    'BEGIN { printf "%-22s ours %9.2f ms   %-14s %9.2f ms   ours/peer %5.2f\n", n, a / 1000, peer, b / 1000, a / b }'
}

# Peak resident memory (KB) of a command, run once after PREP.
peak() { eval "$1"; /usr/bin/time -f %M -o mem.txt sh -c "$2" > /dev/null 2>&1 || { echo "bench: $2 failed" >&2; exit 1; }; cat mem.txt; }
# System calls a file: strace -f -c of a command, run once after PREP, over $3 files.
calls() {
  eval "$1"
  strace -f -c -o calls.txt sh -c "$2" > /dev/null 2>&1 || { echo "bench: $2 failed" >&2; exit 1; }
  awk -v n="$3" '$NF == "total" { printf "%.1f", $4 / n }' calls.txt
}

codec() {
for set in TEXT MIXED; do
  size=$(stat -c %s $set.DAT)
  echo
  echo "$set: $size bytes"
  pair "decode" "" "$tool test $set.LIB" "" "libdeflate-gunzip -c $set.GZ" "true" 3
  pair "extract" "rm -rf o1" "$tool extract -d o1 $set.LIB" "rm -rf o2; mkdir o2" \
    "lhasa xqw=o2 $set.LZH" "cmp -s o1/M0.BIN $set.DAT && cmp -s o2/* $set.DAT"
  pair "crc" "" "$tool crc $set.DAT" "" "cksum $set.DAT" "true" 5
  pair "pack" "rm -f P.LIB" "$tool pack P.LIB $set.DAT" "rm -f P.LZH" "jlha co5q P.LZH $set.DAT" \
    "$tool test P.LIB > /dev/null"
  ours=$(($(stat -c %s P.LIB) - 41))
  theirs=$("$wrap" P.LZH PJ.LIB | awk '{print $4}')
  awk -v a="$ours" -v b="$theirs" \
    'BEGIN { printf "%-16s ours %10d bytes         jlha %10d bytes           ratio %5.3f\n", "pack size", a, b, b / a }'
  if [ $set = TEXT ]; then
    pair "install" "rm -rf c; mkdir c" \
      "$setload --headless --keys '' --drive A:=disk-$set,floppy --drive C:=c" \
      "rm -rf o2; mkdir o2" "lhasa xqw=o2 $set.LZH" "cmp -s c/BENCH/M0.BIN $set.DAT"
  fi
done

echo
echo "TEXT80: $(stat -c %s TEXT80.DAT) bytes (the text four times)"
pair "decode" "" "$tool test TEXT80.LIB" "" "libdeflate-gunzip -c TEXT80.GZ" "true"
}

# ---- installs against copying ---------------------------------------------------------

installs() {
  local n=${PRODUCT_FILES:-400} size piece dirs=10
  size=$(stat -c %s MIXED.DAT)
  piece=$(((size + n - 1) / n))
  rm -rf tree disk-L disk-M && mkdir -p tree disk-L disk-M
  # The product: MIXED.DAT in n pieces, D0 ... D9, loose on disk-L and as
  # compressed members of one library a folder on disk-M.
  for ((d = 0; d < dirs; d++)); do mkdir -p tree/D$d; done
  split -b "$piece" -d -a 5 MIXED.DAT tree/P
  local i=0 f names=()
  for f in tree/P*; do
    mv "$f" "tree/D$((i % dirs))/F$(printf %05d $i).DAT"
    i=$((i + 1))
  done
  n=$i
  cp -r tree/. disk-L/
  printf 'Bench\r\n1.0\r\nBench Disk 1\r\n' | tee disk-L/DISK.ID > disk-M/DISK.ID
  {
    printf '@DefineProject\n  @NAME = "Bench"\n  @VERSION = "1.0"\n  @OUTDRIVE = C\n  @SUBDIR = "\\BENCH"\n@EndProject\n'
    printf '@DefineDisk\n  @Label = "Bench Disk 1"\n'
    (cd tree && find . -name '*.DAT' | sort | sed 's|^\./||; s|/|\\|; s|^|  @File |')
    printf '@EndDisk\n'
  } > disk-L/SETLOAD.DAT
  {
    printf '@DefineProject\n  @NAME = "Bench"\n  @VERSION = "1.0"\n  @OUTDRIVE = C\n  @SUBDIR = "\\BENCH"\n@EndProject\n'
    printf '@DefineDisk\n  @Label = "Bench Disk 1"\n'
    for ((d = 0; d < dirs; d++)); do
      (cd tree/D$d && "$tool" pack "../../disk-M/D$d.LIB" F*.DAT > /dev/null)
      printf '  @BeginLib D%d.LIB\n' $d
      (cd tree/D$d && ls F*.DAT | sed "s|.*|  @File & @Out D$d\\\\&|")
      printf '  @EndLib\n'
    done
    printf '@EndDisk\n'
  } > disk-M/SETLOAD.DAT
  local mb
  mb=$(du -sm tree | cut -f1)
  echo
  echo "PRODUCT: $n files, $size bytes ($mb MB on the disk) in $dirs folders"
  local inst="$setload --headless --keys '' --drive A:=disk-L,floppy --drive C:=c"
  local instm="$setload --headless --keys '' --drive A:=disk-M,floppy --drive C:=c"
  local instf="$setload --headless --keys '' --drive A:=disk-L,floppy --drive C:=c.img"
  local instmf="$setload --headless --keys '' --drive A:=disk-M,floppy --drive C:=c.img"
  local fresh_img="rm -f c.img; mkfs.fat -C -F 16 c.img 524288 > /dev/null"
  local fresh_img2="rm -f p.img; mkfs.fat -C -F 16 p.img 524288 > /dev/null"
  local same="diff -r tree c/BENCH > /dev/null"
  rpair "loose onto a directory" "rm -rf c; mkdir c" "$inst" "rm -rf p; mkdir p" "cp -r tree p/ && sync" "$same" 1 "cp -r + sync"
  rpair "members onto a directory" "rm -rf c; mkdir c" "$instm" "rm -rf p; mkdir p" "cp -r tree p/ && sync" "$same" 1 "cp -r + sync"
  export MTOOLSRC=/dev/null MTOOLS_SKIP_CHECK=1
  rpair "loose onto FAT16" "$fresh_img" "$instf" "$fresh_img2" "mcopy -s -i p.img tree ::BENCH && sync" \
    "rm -rf o; mkdir o; mcopy -s -i c.img ::BENCH o/ && diff -r tree o/BENCH > /dev/null" 1 "mcopy -s + sync"
  rpair "members onto FAT16" "$fresh_img" "$instmf" "$fresh_img2" "mcopy -s -i p.img tree ::BENCH && sync" \
    "rm -rf o; mkdir o; mcopy -s -i c.img ::BENCH o/ && diff -r tree o/BENCH > /dev/null" 1 "mcopy -s + sync"
  rpair "--log, onto a directory" "rm -rf c L.log; mkdir c" "$inst --log L.log" "rm -rf c; mkdir c" "$inst" "$same" 1 "no --log"
  rpair "--log, members" "rm -rf c L.log; mkdir c" "$instm --log L.log" "rm -rf c; mkdir c" "$instm" "$same" 1 "no --log"
  rpair "--log, onto FAT16" "$fresh_img; rm -f L.log" "$instf --log L.log" "$fresh_img" "$instf" "true" 1 "no --log"
  # First screen: a run that stops at its first statement (status 5).
  mkdir -p disk-0
  printf 'Bench\r\n1.0\r\nBench Disk 1\r\n' > disk-0/DISK.ID
  printf '@DefineProject\n  @NAME = "Bench"\n  @VERSION = "1.0"\n  @OUTDRIVE = C\n  @SUBDIR = "\\BENCH"\n@EndProject\n@Abort\n' > disk-0/SETLOAD.DAT
  printf 'int main(void) { return 0; }\n' > nothing.c
  cc -O2 -o nothing nothing.c
  rm -rf c; mkdir c
  rpair "first screen" "" "$setload --headless --keys '' --drive A:=disk-0,floppy --drive C:=c; [ \$? = 5 ]" \
    "" "./nothing" "true" 20 "a C program"
  rpair "setload --version" "" "$setload --version" "" "./nothing" "true" 20 "a C program"
  echo "system calls a file: loose $(calls "rm -rf c; mkdir c" "$inst" $n), members $(calls "rm -rf c; mkdir c" "$instm" $n), onto FAT16 $(calls "$fresh_img" "$instf" $n); cp -r $(calls "rm -rf p; mkdir p" "cp -r tree p/" $n)"
  echo "peak memory (KB): loose $(peak "rm -rf c; mkdir c" "$inst"), members $(peak "rm -rf c; mkdir c" "$instm"), onto FAT16 $(peak "$fresh_img" "$instf"), members onto FAT16 $(peak "$fresh_img" "$instmf"); cp -r $(peak "rm -rf p; mkdir p" "cp -r tree p/"), mcopy -s $(peak "$fresh_img2" "mcopy -s -i p.img tree ::BENCH")"
}

for part in "${parts[@]}"; do
  case $part in
    codec) codec ;;
    installs) installs ;;
    *) echo "bench: unknown part $part" >&2; exit 2 ;;
  esac
done
