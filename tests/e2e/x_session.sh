# Sourced by the end-to-end checks, which define `out` (a directory for logs)
# and `fail`, and keep the program's process in `pid` and its window in
# `window`.
#
# start_private_x starts an X server of the check's own on a free display and
# sets `xvfb` (its process) and DISPLAY. Other X
# servers on this machine may come and go at the same moment, so a server
# that lost the race for its display (it ends) or does not answer is
# replaced, up to three times.
start_private_x() {
  xvfb=""
  local attempt
  for attempt in 1 2 3; do
    rm -f "$out/display"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$out/display" >"$out/xvfb-$attempt.log" 2>&1 &
    xvfb=$!
    for _ in $(seq 100); do [[ -s "$out/display" ]] && break; sleep 0.1; done
    if [[ -s "$out/display" ]]; then
      export DISPLAY=":$(cat "$out/display")"
      sleep 0.2
      kill -0 "$xvfb" 2>/dev/null && xdpyinfo >/dev/null 2>&1 && break
    fi
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
    xvfb=""
  done
  [[ -n "$xvfb" ]] || fail "Xvfb did not start (see $out/xvfb-*.log)"
  unset QT_QPA_PLATFORM
}

# Waits for the program `pid` to show a window and sets `window`; "$1" says
# what was started and "$2", if given, is its log, both for the failure.
wait_for_window() {
  window=""
  # Up to 30 s: the sanitizer build, started while the rest of the suite
  # runs on every core, can take that long to show its window.
  for _ in $(seq 300); do
    window=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n 1 || true)
    [[ -n "$window" ]] && break
    sleep 0.1
  done
  [[ -n "$window" ]] || fail "no window appeared for $1${2:+: $(cat "$2")}"
}

# Closes the window (with the close_window helper "$close_window") and expects
# the process to end with status 0.
close() {
  "$close_window" "$window"
  status=""
  for _ in $(seq 300); do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid" && status=0 || status=$?
      break
    fi
    sleep 0.1
  done
  pid=""
  [[ -n "$status" ]] || fail "program did not exit after its window was closed"
  [[ "$status" == 0 ]] || fail "program exited with status $status"
}

# Whether the window carries an icon (Qt sets _NET_WM_ICON for a window icon).
has_icon() {
  local property
  property=$(xprop -id "$window" -f _NET_WM_ICON 32c _NET_WM_ICON)
  [[ "$property" == *"= "[0-9]* ]]
}
