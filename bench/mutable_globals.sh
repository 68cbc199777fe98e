#!/bin/sh
# Counts the mutable variables at namespace scope of the installer folders in a
# build tree: the symbols that the compiler placed in writable data (nm types
# d, D, b, B) in libsl_<folder>.a, less guard variables, function-local
# statics (their demangled names hold ")::" once "(anonymous namespace)::" is
# taken out) and compiler tables.
# Usage: bench/mutable_globals.sh BUILD_DIR [-v]
set -eu
build=$1
total=0
for f in main script ui engine codec sysfiles support; do
  lib=$build/libsl_$f.a
  [ -f "$lib" ] || continue
  names=$(nm -C --defined-only "$lib" | awk '$2 ~ /^[dDbB]$/ { $1 = ""; $2 = ""; sub(/^  /, ""); gsub(/\(anonymous namespace\)::/, ""); print }' |
    grep -v -e 'guard variable' -e ')::' -e '^vtable' -e '^typeinfo' -e '^\.' || true)
  n=$(printf '%s' "$names" | grep -c . || true)
  [ "${2:-}" = -v ] && printf '%s\n' "$names" | sed "s|^|$f: |"
  echo "$f $n"
  total=$((total + n))
done
echo "total $total"
