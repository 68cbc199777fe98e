#!/bin/sh
# Counts the mutable variables at namespace scope of the installer folders in a
# build tree: the data objects (objdump -t flag O) that the compiler placed in
# writable sections (.data, .bss and their .data.* / .bss.* forms, not
# .data.rel.ro, which holds constant tables with addresses) in
# libsl_<folder>.a, less guard variables and function-local statics (their
# demangled names hold ")::" once "(anonymous namespace)::" is taken out)
# and the compiler's own DW.ref entries.
# Usage: bench/mutable_globals.sh BUILD_DIR [-v]
set -eu
build=$1
total=0
for f in main script ui engine codec sysfiles support; do
  lib=$build/libsl_$f.a
  [ -f "$lib" ] || continue
  names=$(objdump -t -C "$lib" | awk '$0 ~ / O / {
      sec = ""; for (i = 1; i <= NF; ++i) if ($i == "O") { sec = $(i + 1); start = i + 3; break }
      if (sec !~ /^\.(data|bss)/ || sec ~ /^\.data\.rel\.ro/) next
      name = $start; for (i = start + 1; i <= NF; ++i) name = name " " $i
      gsub(/\(anonymous namespace\)::/, "", name); print name }' |
    grep -v -e 'guard variable' -e ')::' -e '^vtable' -e '^typeinfo' -e 'DW.ref' || true)
  n=$(printf '%s' "$names" | grep -c . || true)
  [ "${2:-}" = -v ] && printf '%s\n' "$names" | sed "s|^|$f: |"
  echo "$f $n"
  total=$((total + n))
done
echo "total $total"
