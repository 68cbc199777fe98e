#!/bin/sh
# Builds the two distribution disks of the demo product with one
# setload-lib layout call: the product's files are in src/, the script (with
# its two marker lines) is SETLOAD.DAT here, and the disks are written to
# disk1/ and disk2/. The disks are made 100K (bytes) large with 64K kept on
# disk 1 for the installer program, so that the star catalogue STARS.DAT
# starts on disk 1 and goes on on disk 2. layout checks the disks it wrote.
#
# usage: examples/demo/make-disks.sh [SETLOAD-LIB]
#   SETLOAD-LIB defaults to $SETLOAD_LIB, then to setload-lib in a build
#   directory of the tree, then to setload-lib on the PATH.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
tool=${1:-${SETLOAD_LIB:-}}
if [ -z "$tool" ]; then
  for t in "$here"/../../build/*/tools/setload-lib/setload-lib "$here"/../../build/tools/setload-lib/setload-lib; do
    if [ -x "$t" ]; then tool=$t; break; fi
  done
fi
[ -n "$tool" ] || tool=$(command -v setload-lib) || { echo "make-disks.sh: setload-lib not found" >&2; exit 1; }

# Fixed dates, so that the disks come out the same on every machine.
export TZ=UTC
touch -d '1994-03-15 12:00:00' "$here"/src/*

"$tool" layout --name "Starfield Viewer" --version 1.0 --disk 100K --reserve 64K \
  --library STARVIEW --loose README.TXT --script "$here/SETLOAD.DAT" "$here/src" "$here"
