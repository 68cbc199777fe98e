#!/bin/sh
# Runs every command the README and docs/*.md show, as a reader would after
# the README's set-up, so that a doc cannot drift from the programs.
#
# Usage: run_doc_commands.sh SOURCE_DIR SETLOAD SETLOAD_LIB SCRATCH [DOC...]
#
# Each Markdown file gets a fresh copy of the source tree (what a fresh clone
# holds) with the programs where the set-up leaves them: on the PATH as
# `setload` and `setload-lib` (the set-up installs them) and at
# build/release/. Its code blocks then run in order, in one shell, from the
# top of that copy; the first command that fails ends the file's run with
# the file and line.
#
# The blocks:
#   ```            a block of commands: each line (a line ending in \
#   ```sh          continues it) runs and must end with status 0
#   ```sh setup    the README's set-up: the leading apt-get, cmake and ctest
#                  steps of an && chain are what this test does itself and
#                  are left out; what follows them runs
#   ```sh terminal commands for a person at a terminal: a line starting with
#                  `setload` must get as far as asking for a terminal (its
#                  options, drives and files are good); other lines run
#   ```text        (or any other language, or ```sh norun) is not run:
#                  output, file contents, scripts, syntax lines
# Paths under /tmp/ are moved into the file's scratch folder, so that runs in
# parallel never meet. Blocks hold no here-documents.
set -u
src=$1
setload=$2
setload_lib=$3
scratch=$4
shift 4
here=$(cd "$(dirname "$0")" && pwd)

for tool in mkfs.fat mdir fsck.fat truncate; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "$tool is not installed (the README's set-up installs it); skipping"
    exit 77
  fi
done

if [ $# -eq 0 ]; then
  set -- "$src/README.md"
  for doc in "$src"/docs/*.md; do set -- "$@" "$doc"; done
fi

rm -rf "$scratch"
mkdir -p "$scratch/bin" || exit 1
ln -s "$setload" "$scratch/bin/setload"
ln -s "$setload_lib" "$scratch/bin/setload-lib"

failures=0
for doc in "$@"; do
  name=${doc#"$src"/}
  work="$scratch/$(echo "$name" | tr '/.' '__')"
  clone="$work/clone"
  mkdir -p "$clone/build/release/tools/setload-lib" "$work/tmp" || exit 1
  # The source tree as a clone holds it: no build trees, no repository.
  (cd "$src" && tar -cf - --exclude=./build --exclude=./.git .) | (cd "$clone" && tar -xf -) || exit 1
  ln -s "$setload" "$clone/build/release/setload"
  ln -s "$setload_lib" "$clone/build/release/tools/setload-lib/setload-lib"
  awk -v doc="$name" -v tmp="$work/tmp" -f "$here/doc_commands.awk" "$doc" >"$work/commands.sh" || exit 1
  if (cd "$clone" && PATH="$scratch/bin:$PATH" DOC_ERR="$work/stderr.txt" sh "$work/commands.sh") \
    >"$work/output.txt" 2>&1; then
    echo "ok: $name ($(grep -c '^--- ' "$work/output.txt") commands)"
  else
    echo "FAILED: $name"
    tail -n 40 "$work/output.txt"
    failures=$((failures + 1))
  fi
done

if [ $failures -ne 0 ]; then
  echo "$failures file(s) with a command that does not run as written"
  exit 1
fi
exit 0
