#!/bin/sh
# Runs the console demo and the demo product's installation in a tmux pane
# as a user would: types keys with send-keys and reads the screen back with
# capture-pane.
# Usage: console_tmux_test.sh SETLOAD_BINARY SOURCE_DIR
set -u
bin=$1
src=$2
if ! command -v tmux >/dev/null 2>&1; then
  echo "tmux is not installed; skipping"
  exit 77
fi

sock="setload_console_$$"
tm() { tmux -L "$sock" -f /dev/null "$@"; }
trap 'tm kill-server >/dev/null 2>&1' EXIT INT TERM

failures=0
fail() {
  echo "FAIL: $1"
  echo "--- pane ---"
  tm capture-pane -p -t t
  echo "------------"
  failures=$((failures + 1))
}

# Waits until the pane shows the text (a fixed string); false after ~15 s.
wait_for() {
  i=0
  while [ $i -lt 75 ]; do
    if tm capture-pane -p -t t | grep -qF -- "$1"; then return 0; fi
    sleep 0.2
    i=$((i + 1))
  done
  return 1
}

# Waits until the pane's cursor is visible; false after ~15 s.
wait_cursor() {
  i=0
  while [ $i -lt 75 ]; do
    [ "$(tm display -p -t t '#{cursor_flag}')" = 1 ] && return 0
    sleep 0.2
    i=$((i + 1))
  done
  return 1
}

# A session that outlives the others keeps the server up: a server that
# exits when the last session is killed races the next new-session.
tm new-session -d -s keeper "sleep 600" || { echo "cannot start tmux"; exit 1; }
tm new-session -d -s t -x 100 -y 30 \
  "env LANG=C.UTF-8 LC_ALL=C.UTF-8 '$bin' --console-test; echo \"EXIT=\$?\"; sleep 120" ||
  { echo "cannot start tmux"; exit 1; }

wait_for "Console test" || fail "the demo screen did not appear"
for glyph in "╔" "╗" "╚" "╝" "═" "║"; do
  tm capture-pane -p -t t | grep -qF "$glyph" || fail "double-line frame glyph $glyph missing"
done

tm send-keys -t t Up
wait_for "Last key (char scan): 0 72" || fail "Up did not arrive as 0 then 72"

tm send-keys -t t F1
wait_for "Last key (char scan): 0 59" || fail "F1 did not arrive as 0 then 59"

tm send-keys -t t C-Left
wait_for "Last key (char scan): 0 115" || fail "Ctrl+Left did not arrive as 0 then 115"

tm send-keys -t t M-i
wait_for "Last key (char scan): 0 23" || fail "Alt+I did not arrive as 0 then 23"

tm send-keys -t t y
wait_for "Last key (char scan): 121 21" || fail "y did not arrive as 121 with scan code 21"

# Ctrl-C is a break for the machine, not a signal that ends the process.
tm send-keys -t t C-c
sleep 0.5
tm send-keys -t t Home
wait_for "Last key (char scan): 0 71" || fail "the demo did not survive Ctrl-C"

# A terminal smaller than 80x24 gets a clear message that fits its width
# (no number cut at the edge) and says how to leave, and the screen comes
# back when it grows again.
tm resize-window -t t -x 60 -y 20
wait_for "needs a terminal of at least 80x24" || fail "no message for a small terminal"
tm capture-pane -p -t t | grep -qF "60x20." || fail "the small terminal's message cut its size"
tm capture-pane -p -t t | grep -qF "press Ctrl-C to end the" || fail "the small terminal's message does not say how to leave"
tm resize-window -t t -x 100 -y 30
wait_for "Console test" || fail "the screen did not come back after the resize"

tm send-keys -t t Escape
wait_for "EXIT=0" || fail "Esc did not end the demo with status 0"
# The terminal is restored: the demo's screen is gone.
if tm capture-pane -p -t t | grep -qF "Console test"; then fail "the terminal was not restored"; fi

# A crash still gives the terminal back: the screen is gone and the line
# discipline is cooked again (icanon, echo). SIGTERM ends the run in order:
# the screen's text stays readable, the host says why, and the process ends
# by the signal.
pidfile=$(mktemp)
for sig in TERM SEGV; do
  tm kill-session -t t >/dev/null 2>&1
  tm new-session -d -s t -x 100 -y 30 \
    "sh -c 'echo \$\$ > $pidfile; exec env LANG=C.UTF-8 LC_ALL=C.UTF-8 $bin --console-test'; echo \"EXIT=\$?\"; stty -a | tr ' ;' '\\n\\n' | grep -x -e icanon -e -icanon -e echo -e -echo | tr '\\n' ' '; echo; sleep 120" ||
    { echo "cannot start tmux"; exit 1; }
  wait_for "Console test" || fail "SIG$sig: the demo screen did not appear"
  kill -s "$sig" "$(cat "$pidfile")"
  wait_for "EXIT=" || fail "SIG$sig: the process did not end"
  # The shell prints the modes just after EXIT=.
  wait_for "icanon echo" || fail "SIG$sig: the terminal modes were not restored"
  if [ "$sig" = TERM ]; then
    wait_for "EXIT=143" || fail "SIGTERM: the process did not end by the signal"
    wait_for "setload: stopped by signal 15" || fail "SIGTERM: no word of the signal"
  elif tm capture-pane -p -t t | grep -qF "Console test"; then
    fail "SIG$sig: the demo screen stayed"
  fi
done

# SIGTERM, SIGINT and SIGHUP while the installer waits for a key end its
# run in order: its exit list restores the screen (so the welcome text is
# gone) before the process ends by the signal.
demo="$src/examples/demo"
cdir=$(mktemp -d)
for sig in TERM INT HUP; do
  tm kill-session -t t >/dev/null 2>&1
  tm new-session -d -s t -x 100 -y 30 \
    "sh -c 'echo \$\$ > $pidfile; exec env LANG=C.UTF-8 LC_ALL=C.UTF-8 $bin --drive A:=$demo/disk1,floppy,ro --drive C:=$cdir'; echo \"EXIT=\$?\"; sleep 120" ||
    { echo "cannot start tmux"; exit 1; }
  wait_for "Welcome to the Starfield Viewer setup." || fail "SIG$sig: no welcome text"
  kill -s "$sig" "$(cat "$pidfile")"
  wait_for "EXIT=" || fail "SIG$sig: the installer did not end"
  wait_for "setload: stopped by signal" || fail "SIG$sig: no word of the signal"
  if tm capture-pane -p -t t | grep -qF "Welcome to the Starfield"; then
    fail "SIG$sig: the installer's exit list did not restore the screen"
  fi
done
rm -f "$pidfile"

# A run that ends leaves its last screen readable: the -v banner stays; and
# one the user ended says why after the terminal is restored, with status 3.
tm kill-session -t t >/dev/null 2>&1
tm new-session -d -s t -x 100 -y 30 "env LANG=C.UTF-8 LC_ALL=C.UTF-8 '$bin' -- -v; echo \"EXIT=\$?\"; sleep 120" ||
  { echo "cannot start tmux"; exit 1; }
wait_for "EXIT=0" || fail "-v: the banner run did not end with status 0"
tm capture-pane -p -t t | grep -qF "SETLOAD  Ver 3.20.12" || fail "-v: the banner did not stay readable"
tm kill-session -t t >/dev/null 2>&1
tm new-session -d -s t -x 100 -y 30 \
  "env LANG=C.UTF-8 LC_ALL=C.UTF-8 '$bin' --drive 'A:=$demo/disk1,floppy,ro' --drive 'C:=$cdir'; echo \"EXIT=\$?\"; sleep 120" ||
  { echo "cannot start tmux"; exit 1; }
wait_for "Welcome to the Starfield Viewer setup." || fail "Esc: no welcome text"
tm send-keys -t t Escape
wait_for "Execution terminated." || fail "Esc: no end of the run"
tm send-keys -t t Enter
wait_for "EXIT=3" || fail "Esc: the run did not end with status 3"
tm capture-pane -p -t t | grep -qF "setload: Execution terminated." || fail "Esc: the reason was not repeated"
rm -rf "$cdir"

# The demo product installed at the terminal: the disk changes are F12 on
# the status line's drive, cycling disk 1, disk 2, no disk, disk 1.
cdir=$(mktemp -d)
screens=$(mktemp)
tm kill-session -t t >/dev/null 2>&1
tm new-session -d -s t -x 100 -y 30 \
  "env LANG=C.UTF-8 LC_ALL=C.UTF-8 '$bin' --screen-log '$screens' --drive 'A:=$demo/disk1,floppy' --media 'A:=$demo/disk2' --drive 'C:=$cdir'; echo \"EXIT=\$?\"; sleep 120" ||
  { echo "cannot start tmux"; exit 1; }
hint="— F12 changes the disk"
disk1='"Starfield Viewer Disk 1" (1 of 2)'
disk2='"Starfield Viewer Disk 2" (2 of 2)'
wait_for "Welcome to the Starfield Viewer setup." || fail "demo: no welcome text"
wait_for "Drive A: $disk1 $hint" || fail "demo: no status line for drive A:"
# Keys typed while the terminal is too small to show the screen are held:
# the installer does not move on (no new key wait in the screen log) until
# the terminal is large enough again; then the whole screen is drawn and
# the held Enter takes the welcome screen away.
waits=$(grep -c "waiting for a key" "$screens")
tm resize-window -t t -x 60 -y 20
wait_for "needs a terminal of at least 80x24" || fail "demo: no message for a small terminal"
tm send-keys -t t Enter
sleep 1
[ "$(grep -c "waiting for a key" "$screens")" = "$waits" ] || fail "demo: a key reached the installer while the terminal was too small"
tm capture-pane -p -t t | grep -qF "needs a terminal of at least 80x24" || fail "demo: the small terminal's message went away"
tm resize-window -t t -x 100 -y 30
wait_for "Please select the drive" || fail "demo: the held Enter did not arrive once the terminal was large again"
wait_for "Drive A: $disk1 $hint" || fail "demo: the status line was not drawn again"
tm capture-pane -p -t t | grep -qF "▄▄▄▄▄▄▄▄▄▄" || fail "demo: the frame was not drawn again"
tm send-keys -t t Enter
wait_for "Install Starfield Viewer in:" || fail "demo: no directory prompt"
# The text cursor shows in the input field (a block cursor of a terminal
# whose block form leaves a hidden cursor hidden, tmux's own, included).
wait_cursor || fail "demo: the directory prompt hides the text cursor"
tm send-keys -t t Enter
wait_for '"Starfield Viewer Disk 2" in drive A:' || fail "demo: no request for disk 2"
tm send-keys -t t F12
wait_for "Drive A: $disk2 $hint" || fail "demo: F12 did not insert disk 2"
tm send-keys -t t Enter
wait_for "Starfield Viewer Disk 1" || fail "demo: no request for disk 1 again"
tm send-keys -t t F12
wait_for "Drive A: no disk $hint" || fail "demo: F12 did not empty the drive after the last disk"
tm send-keys -t t F12
wait_for "Drive A: $disk1 $hint" || fail "demo: F12 did not bring disk 1 back"
tm send-keys -t t Enter
wait_for "Starfield Viewer is installed in C:\STARVIEW" || fail "demo: no closing text"
tm send-keys -t t Enter
wait_for "EXIT=0" || fail "demo: the installation did not end with status 0"
for f in README.TXT STARVIEW.BAT SKYMAP.TXT STARS.DAT; do
  cmp -s "$cdir/STARVIEW/$f" "$demo/src/$f" || fail "demo: $f was not installed as its original"
done
rm -rf "$cdir" "$screens"

# The usual 80x24 terminal: the screen gives up its bottom row (the frame)
# and the demo installs; with no row below the screen, the disk request
# shows the F12 hint over the bottom row, and each F12 says which disk is in.
cdir=$(mktemp -d)
tm kill-session -t t >/dev/null 2>&1
tm new-session -d -s t -x 80 -y 24 \
  "env LANG=C.UTF-8 LC_ALL=C.UTF-8 '$bin' --drive 'A:=$demo/disk1,floppy' --media 'A:=$demo/disk2' --drive 'C:=$cdir'; echo \"EXIT=\$?\"; sleep 120" ||
  { echo "cannot start tmux"; exit 1; }
wait_for "Welcome to the Starfield Viewer setup." || fail "80x24: no welcome text"
tm capture-pane -p -t t | grep -qF "needs a terminal" && fail "80x24: the terminal was called too small"
tm send-keys -t t Enter
wait_for "Please select the drive" || fail "80x24: no drive list"
tm send-keys -t t Enter
wait_for "Install Starfield Viewer in:" || fail "80x24: no directory prompt"
wait_cursor || fail "80x24: the directory prompt hides the text cursor"
tm send-keys -t t Enter
wait_for '"Starfield Viewer Disk 2" in drive A:' || fail "80x24: no request for disk 2"
wait_for "Drive A: $disk1 $hint" || fail "80x24: the disk request does not name F12"
tm send-keys -t t F12
wait_for "Drive A: $disk2 $hint" || fail "80x24: F12 did not say that disk 2 is in"
tm send-keys -t t Enter
wait_for "Starfield Viewer Disk 1" || fail "80x24: no request for disk 1 again"
tm send-keys -t t F12
wait_for "Drive A: no disk $hint" || fail "80x24: F12 did not say the drive is empty"
tm send-keys -t t F12
wait_for "Drive A: $disk1 $hint" || fail "80x24: F12 did not bring disk 1 back"
tm send-keys -t t Enter
wait_for "Starfield Viewer is installed in C:\STARVIEW" || fail "80x24: no closing text"
tm send-keys -t t Enter
wait_for "EXIT=0" || fail "80x24: the installation did not end with status 0"
for f in README.TXT STARVIEW.BAT SKYMAP.TXT STARS.DAT; do
  cmp -s "$cdir/STARVIEW/$f" "$demo/src/$f" || fail "80x24: $f was not installed as its original"
done
rm -rf "$cdir"

# At 40x10 the installer holds its keys, but Ctrl-C ends the run in order:
# the installer's exit list restores the screen and the terminal is given
# back in its cooked modes.
cdir=$(mktemp -d)
tm kill-session -t t >/dev/null 2>&1
tm new-session -d -s t -x 40 -y 10 \
  "env LANG=C.UTF-8 LC_ALL=C.UTF-8 '$bin' --drive 'A:=$demo/disk1,floppy,ro' --drive 'C:=$cdir'; echo \"EXIT=\$?\"; stty -a | tr ' ;' '\\n\\n' | grep -x -e icanon -e -icanon -e echo -e -echo | tr '\\n' ' '; echo; sleep 120" ||
  { echo "cannot start tmux"; exit 1; }
wait_for "Ctrl-C to end the" || fail "40x10: no message for a small terminal"
tm capture-pane -p -t t | grep -qF "40x10." || fail "40x10: the message cut the terminal's size"
tm send-keys -t t Escape q
tm send-keys -t t C-c
wait_for "EXIT=130" || fail "40x10: Ctrl-C did not end the run"
wait_for "setload: stopped by signal 2" || fail "40x10: no word of how the run ended"
wait_for "icanon echo" || fail "40x10: the terminal modes were not restored"
if tm capture-pane -p -t t | grep -qF "needs a terminal"; then fail "40x10: the message stayed"; fi
[ -z "$(ls -A "$cdir")" ] || fail "40x10: the stopped run wrote to C:"
rm -rf "$cdir"

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all tmux console checks passed"
exit 0
