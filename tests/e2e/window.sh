#!/usr/bin/env bash
# Starts the real program on a private Xvfb display (with a PDF named on the
# command line, which it must ignore), checks its window and its icon, takes a
# screenshot, opens and cancels the open dialog with Ctrl+O and Escape, closes
# the window and expects a clean exit. Then starts a copy of
# the program from a directory without pdficon.ico, which must come up without
# an icon of its own and exit cleanly too.
set -euo pipefail
program=$1
close_window=$2
out=$3
mkdir -p "$out"

fail() { echo "FAIL: $*"; exit 1; }

xvfb=""
pid=""
cleanup() {
  [[ -n "$pid" ]] && kill "$pid" 2>/dev/null || true
  [[ -n "$xvfb" ]] && kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
source "$(dirname "$0")/x_session.sh"
start_private_x

printf '%%PDF-1.4\n' >"$out/ignored.pdf"

# Starts "$1" (log in "$2"), sets pid and window.
start() {
  "$1" "$out/ignored.pdf" >"$2" 2>&1 &
  pid=$!
  wait_for_window "$1"
  sleep 0.5
}

start "$program" "$out/program.log"
name=$(xdotool getwindowname "$window")
[[ "$name" == " " ]] || fail "window title is '$name', expected a single space"
width=$(xwininfo -id "$window" | awk '/Width:/ {print $2}')
height=$(xwininfo -id "$window" | awk '/Height:/ {print $2}')
[[ "$width" == 1024 ]] || fail "window is $width pixels wide, expected 1024"
[[ "$height" == 768 ]] || fail "window is $height pixels high, expected 768"
[[ -f "$(dirname "$program")/pdficon.ico" ]] || fail "no pdficon.ico beside $program"
has_icon || fail "window has no icon although pdficon.ico lies beside the program"
import -window "$window" "$out/window.png"
[[ -s "$out/window.png" ]] || fail "no screenshot"

# A key through the X server: Ctrl+O shows the open dialog, Escape closes it.
dialog_shown() { xdotool search --all --onlyvisible --pid "$pid" --name '^Open PDF$' 2>/dev/null | head -n 1; }
xdotool windowfocus --sync "$window"
xdotool key ctrl+o
for _ in $(seq 200); do [[ -n "$(dialog_shown)" ]] && break; sleep 0.1; done
dialog=$(dialog_shown)
[[ -n "$dialog" ]] || fail "Ctrl+O showed no open dialog"
xdotool windowfocus --sync "$dialog"
xdotool key Escape
for _ in $(seq 200); do [[ -z "$(dialog_shown)" ]] && break; sleep 0.1; done
[[ -z "$(dialog_shown)" ]] || fail "Escape did not close the open dialog"
close

rm -rf "$out/no-icon"
mkdir -p "$out/no-icon"
cp "$program" "$out/no-icon/"
start "$out/no-icon/$(basename "$program")" "$out/no-icon/program.log"
has_icon && fail "window has an icon although there is no pdficon.ico"
close

echo "window ${width}x${height}, title ' ', icon set, screenshot $out/window.png, exit status 0; without the icon file: no icon, exit status 0"
