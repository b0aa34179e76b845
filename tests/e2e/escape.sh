#!/usr/bin/env bash
# Escape clears the selection wherever the keyboard focus has gone, through a
# real X server: the program opens a two-page PDF through its open dialog,
# then Ctrl+F, a search with Return, F3 and Shift+F3, Ctrl+plus, Ctrl+0, a
# stamp added and removed with Delete, a new stamp typed and added with the
# "Add Text" button (from the keyboard), and Escape must take the selection
# frame off the screen.
#
#   escape.sh <program> <close_window program> <work dir>
set -euo pipefail
program=$1
close_window=$2
out=$3
rm -rf "$out"
mkdir -p "$out"

fail() { echo "FAIL: $*"; exit 1; }

# A two-page letter PDF with "Page 1" and "Page 2" in Helvetica.
pdf="$out/two pages.pdf"
{
  objects=(
    "<< /Type /Catalog /Pages 2 0 R >>"
    "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R /Resources << /Font << /F1 7 0 R >> >> >>"
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R /Resources << /Font << /F1 7 0 R >> >> >>"
    "<< /Length 37 >>
stream
BT /F1 24 Tf 72 700 Td (Page 1) Tj ET
endstream"
    "<< /Length 37 >>
stream
BT /F1 24 Tf 72 700 Td (Page 2) Tj ET
endstream"
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
  )
  body="%PDF-1.4"$'\n'
  offsets=()
  for i in "${!objects[@]}"; do
    offsets+=("${#body}")
    body+="$((i + 1)) 0 obj"$'\n'"${objects[$i]}"$'\n'"endobj"$'\n'
  done
  xref=${#body}
  printf '%s' "$body"
  printf 'xref\n0 %d\n0000000000 65535 f \n' "$(( ${#objects[@]} + 1 ))"
  for offset in "${offsets[@]}"; do printf '%010d 00000 n \n' "$offset"; done
  printf 'trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n' "$(( ${#objects[@]} + 1 ))" "$xref"
} >"$pdf"

xvfb=""
pid=""
cleanup() {
  [[ -n "$pid" ]] && kill "$pid" 2>/dev/null || true
  [[ -n "$xvfb" ]] && kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
source "$(dirname "$0")/x_session.sh"
start_private_x

(cd "$out" && exec "$program") >"$out/program.log" 2>&1 &
pid=$!
wait_for_window "$program" "$out/program.log"
sleep 0.5

key() { xdotool key --delay 60 "$@"; sleep 0.3; }
type_text() { xdotool type --delay 40 "$1"; sleep 0.3; }
# Pixels of the selection frame's colour (#7C3AED) in a screenshot of the window.
frame_pixels() {
  import -window "$window" "$out/$1.png"
  convert "$out/$1.png" -fill black +opaque '#7C3AED' -fill white -opaque '#7C3AED' \
    -format '%[fx:round(mean*w*h)]' info:
}

xdotool windowfocus --sync "$window"
key ctrl+o
dialog=""
for _ in $(seq 200); do
  dialog=$(xdotool search --all --onlyvisible --pid "$pid" --name '^Open PDF$' 2>/dev/null | head -n 1 || true)
  [[ -n "$dialog" ]] && break
  sleep 0.1
done
[[ -n "$dialog" ]] || fail "Ctrl+O showed no open dialog"
xdotool windowfocus --sync "$dialog"
sleep 0.5
type_text "$pdf"
key Return
sleep 1.5
xdotool windowfocus --sync "$window"
[[ $(frame_pixels opened) == 0 ]] || fail "a frame shows before anything is selected"

# The search and the zoom keys.
key ctrl+f
type_text Page
key Return
key F3
key shift+F3
key ctrl+plus
key ctrl+0

# From the search field to the stamp field: the search buttons and the page
# area lie between them in the focus chain. A stamp is typed, added with the
# button from the keyboard, and removed with Delete.
key Tab Tab Tab Tab
type_text First
key Tab Tab space
[[ $(frame_pixels first) -gt 0 ]] || fail "the added stamp shows no selection frame (see $out/first.png)"
key Delete
[[ $(frame_pixels deleted) == 0 ]] || fail "the frame stays after Delete (see $out/deleted.png)"

# Back to the stamp field, a new text, "Add Text" again.
key shift+Tab shift+Tab
key ctrl+a
type_text Second
key Tab Tab space
before=$(frame_pixels second)
[[ "$before" -gt 0 ]] || fail "the second stamp shows no selection frame (see $out/second.png)"

key Escape
after=$(frame_pixels escaped)
[[ "$after" == 0 ]] || fail "Escape left $after pixels of the frame on screen (before: $before; see $out/escaped.png)"

# Ctrl+Z undoes the three steps (add, delete, add) from the button that has
# the focus; then nothing is unsaved, and the window closes without asking.
key ctrl+z ctrl+z ctrl+z
close

echo "Escape after the search, zoom, Delete and Add Text keys cleared the frame ($before pixels before, none after);" \
  "three Ctrl+Z left nothing unsaved, and the window closed with status 0"
