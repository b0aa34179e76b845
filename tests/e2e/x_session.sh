# Sourced by the end-to-end checks. start_private_x starts an X server of the
# check's own on a free display, logs in "$out", and sets `xvfb` (its process)
# and DISPLAY; it calls the check's `fail` when no server comes up. Other X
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
