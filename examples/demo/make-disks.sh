#!/bin/sh
# Builds the two distribution disks of the demo product from the originals
# in src/: README.TXT as a loose file on disk 1, and the library STARVIEW.RED
# split over both disks (STARS.DAT starts on disk 1 and continues as the
# first record of STARVIE2.RED on disk 2). The script SETLOAD.DAT on disk 1
# is written by hand.
#
# usage: examples/demo/make-disks.sh [SETLOAD-LIB]
#   SETLOAD-LIB defaults to $SETLOAD_LIB, then to setload-lib in a build
#   directory of the tree, then to setload-lib on the PATH.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
tool=${1:-${SETLOAD_LIB:-}}
if [ -z "$tool" ]; then
  for t in "$here"/../../build/*/tools/setload-lib/setload-lib; do
    if [ -x "$t" ]; then tool=$t; break; fi
  done
fi
[ -n "$tool" ] || tool=$(command -v setload-lib) || { echo "make-disks.sh: setload-lib not found" >&2; exit 1; }

# Fixed dates, so that the disks come out the same on every machine.
export TZ=UTC
touch -d '1994-03-15 12:00:00' "$here"/src/*

disk1=$here/disk1
disk2=$here/disk2
rm -f "$disk1"/README.TXT "$disk1"/*.RED "$disk2"/*.RED

disk_id() {  # DISK.ID: product, version and disk label, one per line
  printf 'Starfield Viewer\r\n1.0\r\n%s\r\n' "$2" > "$1/DISK.ID"
}
disk_id "$disk1" "Starfield Viewer Disk 1"
disk_id "$disk2" "Starfield Viewer Disk 2"

cp -p "$here/src/README.TXT" "$disk1/README.TXT"
# 32768 bytes per library: the catalogue spans the two disks.
"$tool" pack --split 32768 "$disk1/STARVIEW.RED" \
  "$here/src/STARVIEW.BAT" "$here/src/SKYMAP.TXT" "$here/src/STARS.DAT"
if [ -e "$disk1/STARVIE3.RED" ] || [ ! -e "$disk1/STARVIE2.RED" ]; then
  echo "make-disks.sh: the library should span exactly two disks" >&2
  exit 1
fi
mv "$disk1/STARVIE2.RED" "$disk2/STARVIE2.RED"
"$tool" list "$disk1/STARVIEW.RED" "$disk2/STARVIE2.RED"
