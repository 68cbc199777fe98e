#!/bin/sh
# cmake --install puts the binaries, the man pages, the documentation and the
# demo under a prefix; the installed programs run and man -l renders both
# pages without a warning.
# usage: install_test.sh CMAKE BUILD_DIR
set -eu
cmake=$1
build=$2
prefix=$(mktemp -d /tmp/setload-install-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "install_test: $*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install failed"
for f in bin/setload bin/setload-lib share/doc/setload/examples/batch/batch.sh; do
  [ -x "$prefix/$f" ] || fail "$f is not installed"
done
for f in share/man/man1/setload.1 share/man/man1/setload-lib.1 share/doc/setload/README.md \
         share/doc/setload/script.md share/doc/setload/authoring.md share/doc/setload/profile.md \
         share/doc/setload/examples/demo/disk1/SETLOAD.DAT share/doc/setload/examples/demo/make-disks.sh \
         share/doc/setload/batch.md share/doc/setload/examples/batch/sets.csv; do
  [ -f "$prefix/$f" ] || fail "$f is not installed"
done
"$prefix/bin/setload" --help >/dev/null || fail "the installed setload does not run"
"$prefix/bin/setload-lib" --help >/dev/null || fail "the installed setload-lib does not run"
"$prefix/bin/setload-lib" check "$prefix/share/doc/setload/examples/demo/disk1" \
  "$prefix/share/doc/setload/examples/demo/disk2" || fail "the installed demo does not check"

if ! command -v man >/dev/null 2>&1; then
  echo "install_test: man is not installed; the pages are not rendered"
  exit 77
fi
for page in setload setload-lib; do
  out=$(MANWIDTH=80 man -l --warnings=w "$prefix/share/man/man1/$page.1" 2>"$prefix/warnings") ||
    fail "man -l $page.1 failed"
  [ ! -s "$prefix/warnings" ] || fail "man -l $page.1: $(cat "$prefix/warnings")"
  for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" "SEE ALSO"; do
    printf '%s\n' "$out" | grep -q "^$section" || fail "$page.1 has no $section section"
  done
done
echo "install_test: installed and rendered"
