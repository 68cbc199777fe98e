#!/bin/bash
# How the installer's run time grows with the size of what it handles:
#   1. a script with N labels and N variables (N = 1,000 / 10,000 / 100,000);
#   2. N loose files installed into one directory (N = 1,000 ... 8,000);
#   3. 8,000 members of one library installed into one directory;
#   4. a small install onto a C: that already holds 100,000 files (in 1,000
#      directories), beside the same install onto an empty C:;
#   5. growth: N = 1,000 ... 64,000 loose files and library members, in one
#      directory and over 100, onto a directory and onto a FAT32 image: the
#      time of each N, the growth factor per doubling (the target: at most
#      2.2), the peak memory, and the peer's time for the same tree (cp -r +
#      sync onto a directory, mcopy -s + sync onto the image).
# Each figure is the median whole-process wall-clock time of ROUNDS runs of
# the headless installer. The peer of parts 2 and 3 is `cp` copying the same
# N files into an empty directory in the same round; its time is printed
# beside ours so that the growth of each can be compared.
#
#   bench/scale.sh [BUILD_DIR] [ROUNDS] [PART...]
#
# BUILD_DIR holds a Release build (setload, tools/setload-lib/setload-lib);
# PART is labels, files, library, drive or growth (all five by default). The
# sizes may be changed with LABEL_COUNTS, FILE_COUNTS, LIBRARY_COUNT,
# DRIVE_FILES, DRIVE_DIRS and GROWTH_COUNTS (for example FILE_COUNTS="100
# 200" for a quick check); GROWTH_PEERS=0 leaves out the peers of part 5,
# GROWTH_MCOPY_MAX (16,000) is the largest count mcopy is timed for in one
# directory.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build/release}" && pwd)
rounds=${2:-3}
shift $(($# < 2 ? $# : 2))
parts=("$@")
[ ${#parts[@]} -gt 0 ] || parts=(labels files library drive growth)
setload=$build/setload
tool=$build/tools/setload-lib/setload-lib
for f in "$setload" "$tool"; do
  [ -x "$f" ] || { echo "bench: missing $f" >&2; exit 1; }
done

work=$(mktemp -d /tmp/setload-scale-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

now() { date +%s.%N; }
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

project() {
  printf '@DefineProject\n  @NAME = "Scale"\n  @VERSION = "1.0"\n'
  printf '  @OUTDRIVE = C\n  @SUBDIR = "\\SCALE"\n@EndProject\n'
}

# Runs the installer on disk directory $1 with a fresh C:, ROUNDS times;
# prints the median time. Fails when a run does not end with status 0.
time_setload() {
  local disk=$1 times=() t0 t1 rc
  for ((i = 0; i < rounds; i++)); do
    rm -rf c && mkdir c
    t0=$(now)
    rc=0
    "$setload" --headless --keys '' --drive "A:=$disk,floppy" --drive C:=c > out.txt 2> err.txt || rc=$?
    t1=$(now)
    if [ "$rc" -ne 0 ]; then
      echo "bench: setload ended with status $rc on $disk" >&2
      cat err.txt >&2
      exit 1
    fi
    times+=("$(echo "$t1 - $t0" | bc -l)")
  done
  median "${times[@]}"
}

# Runs the installer on disk directory $1 into the existing C: $2, ROUNDS
# times, removing what it installed (\SCALE) between runs; prints the median.
time_setload_onto() {
  local disk=$1 c=$2 times=() t0 t1 rc
  for ((i = 0; i < rounds; i++)); do
    rm -rf "$c/SCALE"
    t0=$(now)
    rc=0
    "$setload" --headless --keys '' --drive "A:=$disk,floppy" --drive "C:=$c" > out.txt 2> err.txt || rc=$?
    t1=$(now)
    if [ "$rc" -ne 0 ]; then
      echo "bench: setload ended with status $rc on $c" >&2
      cat err.txt >&2
      exit 1
    fi
    times+=("$(echo "$t1 - $t0" | bc -l)")
  done
  median "${times[@]}"
}

# A C: of $2 files of 64 bytes in $3 directories D0000 ... below $1.
make_tree() {
  local dir=$1 n=$2 dirs=$3
  mkdir -p "$dir"
  (cd "$dir" && awk -v n="$n" -v dirs="$dirs" 'BEGIN {
    per = int((n + dirs - 1) / dirs)
    for (d = 0; d < dirs; d++) system(sprintf("mkdir -p D%04d", d))
    for (i = 0; i < n; i++) {
      f = sprintf("D%04d/F%07d.DAT", int(i / per), i)
      printf "file %07d of the scale benchmark, 64 bytes in all.........\n", i > f
      close(f)
    }
  }')
}

# cp of the N files of directory $1 into one empty directory, ROUNDS times.
time_cp() {
  local src=$1 times=() t0 t1
  for ((i = 0; i < rounds; i++)); do
    rm -rf p && mkdir p
    t0=$(now)
    find "$src" -maxdepth 1 -name 'F*.DAT' -exec cp -t p {} +
    t1=$(now)
    times+=("$(echo "$t1 - $t0" | bc -l)")
  done
  median "${times[@]}"
}

# The script of part 1: declares @V1 ... @VN, jumps forward to the last label
# (the search defines every label on the way), runs back from the first label
# through all of them (every label and variable looked up again), and aborts
# (status 3) unless both passes ran.
label_script() {
  local n=$1
  project
  awk -v n="$n" 'BEGIN {
    print "@DefineVars\n@Integer @DONE = 0"
    for (i = 1; i <= n; i++) printf "@Integer @V%d = %d\n", i, i
    print "@EndVars"
    printf "@Goto L%d\n", n
    for (i = 1; i <= n; i++) printf "L%d:\n@V%d = (@V%d + 1)\n", i, i, i
    print "@If (@DONE == 0)\n@DONE = 1\n@Goto L1\n@EndIf"
    printf "@If (@V1 != 2 || @V%d != %d)\n@Abort\n@EndIf\n", n, n + 2
  }'
}

# N files of 64 bytes each, F0000001.DAT ..., in directory $1.
make_files() {
  local dir=$1 n=$2
  mkdir -p "$dir"
  (cd "$dir" && awk -v n="$n" 'BEGIN {
    for (i = 1; i <= n; i++) {
      f = sprintf("F%07d.DAT", i)
      printf "file %07d of the scale benchmark, 64 bytes in all.........\n", i > f
      close(f)
    }
  }')
}

disk_id() { printf 'Scale\r\n1.0\r\nScale Disk 1\r\n' > "$1/DISK.ID"; }

# The disk block of N entries, loose or inside library $2.
disk_script() {
  local n=$1 lib=${2:-}
  project
  printf '@DefineDisk\n  @Label = "Scale Disk 1"\n'
  [ -z "$lib" ] || printf '  @BeginLib %s\n' "$lib"
  awk -v n="$n" 'BEGIN { for (i = 1; i <= n; i++) printf "  @File F%07d.DAT\n", i }'
  [ -z "$lib" ] || printf '  @EndLib\n'
  printf '@EndDisk\n'
}

# Every installed file is there with the original's bytes.
check_installed() {
  local src=$1 n=$2
  local got
  got=$(find c/SCALE -maxdepth 1 -name 'F*.DAT' | wc -l)
  [ "$got" -eq "$n" ] || { echo "bench: $got of $n files installed" >&2; exit 1; }
  for i in 1 "$n"; do
    f=$(printf 'F%07d.DAT' "$i")
    cmp -s "$src/$f" "c/SCALE/$f" || { echo "bench: $f differs" >&2; exit 1; }
  done
}

# Part 5. grow_tree N DIRS: N files of 64 bytes, F0000001.DAT ..., in tree/
# (DIRS = 1) or spread over tree/D00 ... (DIRS = 100), and the disk for them:
# disk-L with the loose files, disk-M with one library of stored members.
grow_tree() {
  local n=$1 dirs=$2
  rm -rf tree disk-L disk-M && mkdir -p tree disk-L disk-M
  (cd tree && awk -v n="$n" -v dirs="$dirs" 'BEGIN {
    for (d = 0; dirs > 1 && d < dirs; d++) system(sprintf("mkdir -p D%02d", d))
    for (i = 1; i <= n; i++) {
      f = dirs > 1 ? sprintf("D%02d/F%07d.DAT", i % dirs, i) : sprintf("F%07d.DAT", i)
      printf "file %07d of the scale benchmark, 64 bytes in all.........\n", i > f
      close(f)
    }
  }')
  cp -r tree/. disk-L/
  disk_id disk-L
  disk_id disk-M
  local list
  list=$(cd tree && find . -name 'F*.DAT' | sed 's|^\./||' | sort)
  local names
  mapfile -t names <<< "$list"
  (cd tree && "$tool" pack -s ../disk-M/SCALE.RED "${names[@]}" > /dev/null)
  {
    project
    printf '@DefineDisk\n  @Label = "Scale Disk 1"\n'
    printf '%s\n' "$list" | sed 's|/|\\|; s|^|  @File |'
    printf '@EndDisk\n'
  } > disk-L/SETLOAD.DAT
  {
    project
    printf '@DefineDisk\n  @Label = "Scale Disk 1"\n  @BeginLib SCALE.RED\n'
    printf '%s\n' "$list" | awk '{ n = $0; sub(/.*\//, "", n); o = $0; gsub(/\//, "\\", o);
      if (n == o) print "  @File " n; else print "  @File " n " @Out " o }'
    printf '  @EndLib\n@EndDisk\n'
  } > disk-M/SETLOAD.DAT
}

# One timed run of COMMAND after PREP: prints "SECONDS PEAK_KB".
timed() {
  local t0 t1
  eval "$1"
  t0=$(now)
  /usr/bin/time -f '%M' -o time.txt sh -c "$2" > out.txt 2> err.txt || {
    echo "bench: $2 failed" >&2
    cat err.txt >&2
    exit 1
  }
  t1=$(now)
  echo "$(echo "$t1 - $t0" | bc -l) $(tail -1 time.txt)"
}

# Median over ROUNDS of timed: "SECONDS PEAK_KB" (the peak of the median run).
timed_median() {
  local r=() i
  for ((i = 0; i < rounds; i++)); do r+=("$(timed "$1" "$2")"); done
  printf '%s\n' "${r[@]}" | sort -g | awk '{a[NR]=$0} END {print a[int((NR+1)/2)]}'
}

growth() {
  export MTOOLSRC=/dev/null MTOOLS_SKIP_CHECK=1
  local counts=(${GROWTH_COUNTS:-1000 2000 4000 8000 16000 32000 64000})
  local img_prep='rm -f c.img; mkfs.fat -C -F 32 -s 8 c.img 1048576 > /dev/null'
  local img_prep2='rm -f p.img; mkfs.fat -C -F 32 -s 8 p.img 1048576 > /dev/null'
  echo "growth, median of $rounds: time, factor per doubling, peak memory; the peer's time for the same tree"
  for dirs in 1 100; do
    for n in "${counts[@]}"; do
      grow_tree "$n" "$dirs"
      for kind in L M; do
        for target in dir fat; do
          local key=$dirs-$kind-$target
          local prep cmd peer_prep peer
          if [ $target = dir ]; then
            prep='rm -rf c; mkdir c'
            cmd="$setload --headless --keys '' --drive A:=disk-$kind,floppy --drive C:=c"
            peer_prep='rm -rf p; mkdir p'
            peer='cp -r tree p/ && sync'
          else
            prep=$img_prep
            cmd="$setload --headless --keys '' --drive A:=disk-$kind,floppy --drive C:=c.img"
            peer_prep=$img_prep2
            peer='mcopy -s -i p.img tree ::SCALE && sync'
          fi
          read -r t m < <(timed_median "$prep" "$cmd")
          if [ $target = dir ]; then
            got=$(find c/SCALE -name 'F*.DAT' | wc -l)
            diff -r tree c/SCALE > /dev/null || { echo "bench: growth $key $n: the tree differs" >&2; exit 1; }
          else
            got=$(mdir -/ -b -i c.img ::SCALE | grep -c 'F[0-9]*\.DAT$' || true)
          fi
          [ "$got" -eq "$n" ] || { echo "bench: growth $key $n: $got of $n files" >&2; exit 1; }
          local pt=-
          # mcopy grows quadratically with the files of one directory: past
          # GROWTH_MCOPY_MAX files there it would take most of the run.
          if [ "${GROWTH_PEERS:-1}" = 1 ] && { [ $target = dir ] || [ $dirs != 1 ] || [ "$n" -le "${GROWTH_MCOPY_MAX:-16000}" ]; }; then
            read -r pt _ < <(timed_median "$peer_prep" "$peer")
          fi
          local prev=${last_t[$key]:-}
          local f=
          [ -z "$prev" ] || f=$(awk -v a="$t" -v b="$prev" 'BEGIN { printf "x%.2f", (b > 0 ? a / b : 0) }')
          last_t[$key]=$t
          local what
          what="$([ $kind = L ] && echo loose || echo members) $([ $dirs = 1 ] && echo "in one dir" || echo "in 100 dirs") onto $([ $target = dir ] && echo "a directory" || echo "FAT32")"
          [ "$pt" = - ] || pt=$(printf '%.3f' "$pt")
          printf '  %-36s %6d  %7.3f s  %-6s %8d KB   peer %6s s\n' "$what" "$n" "$t" "$f" "$m" "$pt"
        done
      done
    done
  done
}
declare -A last_t

for part in "${parts[@]}"; do
  case $part in
    labels)
      echo "labels and variables (N of each), median of $rounds:"
      prev=
      for n in ${LABEL_COUNTS:-1000 10000 100000}; do
        rm -rf disk && mkdir disk
        label_script "$n" > disk/SETLOAD.DAT
        t=$(time_setload disk)
        growth=${prev:+$(printf '  x%.1f for x%d' "$(echo "$t / $prev" | bc -l)" $((n / prev_n)))}
        printf '  %6d  %7.3f s%s\n' "$n" "$t" "$growth"
        prev=$t prev_n=$n
      done
      ;;
    files)
      echo "loose files into one directory, median of $rounds (setload / cp):"
      for n in ${FILE_COUNTS:-1000 2000 4000 8000}; do
        rm -rf disk && make_files disk "$n"
        disk_id disk
        disk_script "$n" > disk/SETLOAD.DAT
        t=$(time_setload disk)
        check_installed disk "$n"
        p=$(time_cp disk)
        printf '  %6d  %7.3f s   cp %6.3f s\n' "$n" "$t" "$p"
      done
      ;;
    library)
      n=${LIBRARY_COUNT:-8000}
      echo "members of one library into one directory, median of $rounds (setload / cp):"
      rm -rf src disk && make_files src "$n" && mkdir disk
      (cd src && "$tool" pack -s ../disk/SCALE.RED F*.DAT > /dev/null)
      disk_id disk
      disk_script "$n" SCALE.RED > disk/SETLOAD.DAT
      t=$(time_setload disk)
      check_installed src "$n"
      p=$(time_cp src)
      printf '  %6d  %7.3f s   cp %6.3f s\n' "$n" "$t" "$p"
      ;;
    drive)
      n=${DRIVE_FILES:-100000} dirs=${DRIVE_DIRS:-1000}
      echo "10 files onto a C: of $n files in $dirs directories, median of $rounds (that C: / an empty C:):"
      rm -rf disk big empty && make_files disk 10 && mkdir empty
      disk_id disk
      disk_script 10 > disk/SETLOAD.DAT
      make_tree big "$n" "$dirs"
      t=$(time_setload_onto disk big)
      e=$(time_setload_onto disk empty)
      [ "$(find big -type f | wc -l)" -eq $((n + 10)) ] || { echo "bench: the C: of $n files changed" >&2; exit 1; }
      printf '  %6d  %7.3f s   empty C: %6.3f s\n' "$n" "$t" "$e"
      ;;
    growth) growth ;;
    *) echo "bench: unknown part $part" >&2; exit 2 ;;
  esac
done
