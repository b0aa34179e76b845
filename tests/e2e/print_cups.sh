#!/usr/bin/env bash
# Prints through a real CUPS server: starts a private cupsd (its own
# configuration, spool and a Unix socket in a fresh directory, no network
# port), adds a virtual PDF printer (cups-pdf), prints with the program's
# "Print PDF" handler through Qt's CUPS support, waits for the job's PDF in
# cups-pdf's output directory, checks it with poppler and ImageMagick, and
# stops the server. Exit 77 (skipped) where CUPS cannot run.
set -euo pipefail
printer_program=$1

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*"; [[ -n "${run:-}" && -f "$run/log/error_log" ]] && grep -E '^E ' "$run/log/error_log" | tail -20; exit 1; }

[[ -x /usr/sbin/cupsd ]] || skip "cupsd is not installed"
[[ -x /usr/lib/cups/backend/cups-pdf ]] || skip "the cups-pdf backend is not installed"
[[ $(id -u) -eq 0 ]] || skip "cupsd and the cups-pdf backend need root"
ppd=/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd
[[ -f "$ppd" ]] || skip "no cups-pdf PPD"

run=$(mktemp -d /tmp/pdfstamp-cups.XXXXXX)
# Filters run as the unprivileged lp user and must reach the spool.
chmod 0755 "$run"
mkdir -p "$run"/{etc/ppd,spool,cache,state,tmp,log,work}
chmod 1777 "$run/tmp" "$run/work"
chgrp lp "$run/spool" && chmod 0710 "$run/spool"
socket="$run/cups.sock"
cupsd_pid=""
output=""
cleanup() {
  [[ -n "$cupsd_pid" ]] && kill "$cupsd_pid" 2>/dev/null && wait "$cupsd_pid" 2>/dev/null || true
  [[ -n "$output" ]] && rm -f "$output"
  rm -rf "$run"
}
trap cleanup EXIT

cat >"$run/etc/cupsd.conf" <<CONF
Listen $socket
LogLevel info
WebInterface No
Browsing Off
DefaultAuthType None
DefaultShared No
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order allow,deny
    Allow all
  </Limit>
</Policy>
CONF
cat >"$run/etc/cups-files.conf" <<CONF
ServerRoot $run/etc
RequestRoot $run/spool
CacheDir $run/cache
StateDir $run/state
TempDir $run/tmp
ErrorLog $run/log/error_log
AccessLog $run/log/access_log
PageLog $run/log/page_log
ServerBin /usr/lib/cups
DataDir /usr/share/cups
Sandboxing Relaxed
FatalErrors none
CONF

/usr/sbin/cupsd -f -c "$run/etc/cupsd.conf" -s "$run/etc/cups-files.conf" >"$run/log/stdout" 2>&1 &
cupsd_pid=$!
export CUPS_SERVER=$socket
for _ in $(seq 100); do
  lpstat -r >/dev/null 2>&1 && break
  kill -0 "$cupsd_pid" 2>/dev/null || skip "cupsd did not start: $(tail -3 "$run/log/stdout")"
  sleep 0.1
done
lpstat -r >/dev/null 2>&1 || skip "cupsd does not answer on $socket"

queue=PDFStampTest
# A scheduler that has just begun to answer can still refuse the new queue
# for a moment (seen on a loaded machine): a few tries, then its own word.
added=""
for _ in $(seq 10); do
  lpadmin -p "$queue" -v cups-pdf:/ -P "$ppd" -E 2>"$run/log/lpadmin" && { added=1; break; }
  sleep 0.5
done
[[ -n "$added" ]] || fail "lpadmin could not add the printer: $(cat "$run/log/lpadmin")"

# cups-pdf writes into its configured directory for the job's user.
out_setting=$(awk '$1 == "Out" {print $2}' /etc/cups/cups-pdf.conf 2>/dev/null || true)
out_setting=${out_setting:-'${HOME}/PDF'}
user=$(id -un)
home=$(getent passwd "$user" | cut -d: -f6)
out_dir=${out_setting//'${HOME}'/$home}
out_dir=${out_dir//'${USER}'/$user}

stem="e2e-cups-$$-$RANDOM"
QT_QPA_PLATFORM=offscreen "$printer_program" "$run/work" "$queue" "$stem" || fail "the program did not send the job"

for _ in $(seq 600); do
  output=$(find "$out_dir" -maxdepth 1 -name "*${stem}*.pdf" 2>/dev/null | head -n 1 || true)
  if [[ -n "$output" ]] && ! lpstat -o "$queue" 2>/dev/null | grep -q .; then break; fi
  sleep 0.1
done
[[ -n "$output" && -s "$output" ]] || fail "no output from cups-pdf in $out_dir"

pages=$(pdfinfo "$output" | awk '/^Pages:/ {print $2}')
[[ "$pages" == 2 ]] || fail "the printout has $pages pages, expected 2"
pdftoppm -r 30 -gray "$output" "$run/work/page"
first=$(convert "$run/work/page-1.pgm" -format '%[fx:mean]' info:)
second=$(convert "$run/work/page-2.pgm" -format '%[fx:mean]' info:)
second_dark=$(convert "$run/work/page-2.pgm" -threshold 50% -negate -format '%[fx:mean]' info:)
awk -v a="$first" 'BEGIN { exit !(a > 0.35 && a < 0.75) }' || fail "page 1 is not the grey page (mean $first)"
awk -v b="$second" -v d="$second_dark" 'BEGIN { exit !(b > 0.9 && d > 0.001) }' \
  || fail "page 2 does not show the stamp on white (mean $second, dark $second_dark)"
echo "printed through CUPS queue $queue: $output, $pages pages (means $first, $second)"
