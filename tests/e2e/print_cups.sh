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
# cups-pdf's PPD with a duplex option, as a printer that prints both sides
# offers it, so that the dialog's duplex choice has a printer to reach.
test_ppd="$run/etc/ppd-test.ppd"
cat "$ppd" >"$test_ppd"
cat >>"$test_ppd" <<'PPD'
*OpenUI *Duplex/2-Sided Printing: PickOne
*OrderDependency: 10 AnySetup *Duplex
*DefaultDuplex: None
*Duplex None/Off: "<</Duplex false>>setpagedevice"
*Duplex DuplexNoTumble/Long Edge: "<</Duplex true/Tumble false>>setpagedevice"
*Duplex DuplexTumble/Short Edge: "<</Duplex true/Tumble true>>setpagedevice"
*CloseUI: *Duplex
PPD
ppd=$test_ppd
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

# Prints in MODE (see print_through_cups) as job STEM and waits for cups-pdf's
# file; sets `output` to it and `attributes` to the job's attributes.
print_job() {
  local stem=$1 mode=$2
  attributes=$(QT_QPA_PLATFORM=offscreen "$printer_program" "$run/work" "$queue" "$stem" "$mode") \
    || fail "the program did not send the $mode job"
  output=""
  for _ in $(seq 600); do
    output=$(find "$out_dir" -maxdepth 1 -name "*${stem}*.pdf" 2>/dev/null | head -n 1 || true)
    if [[ -n "$output" ]] && ! lpstat -o "$queue" 2>/dev/null | grep -q .; then break; fi
    sleep 0.1
  done
  [[ -n "$output" && -s "$output" ]] || fail "no output from cups-pdf in $out_dir for the $mode job"
  outputs+=("$output")
}
attribute() { awk -v name="$1" 'index($0, "attribute " name "=") == 1 { sub(/^[^=]*=/, ""); print; exit }' <<<"$attributes"; }
words() { pdftotext "$@" - | tr -s '[:space:]' '\n' | grep -v '^$' | sort -u; }
outputs=()
cleanup_outputs() { [[ ${#outputs[@]} -gt 0 ]] && rm -f "${outputs[@]}"; cleanup; }
trap cleanup_outputs EXIT

# 1. Every page, as a PDF: the pages' pixels, and text that stays text.
stem="e2e-cups-$$-$RANDOM"
print_job "$stem" pages
[[ $(attribute document-format-supplied) == application/pdf ]] || fail "the job is not a PDF: $(attribute document-format-supplied)"
[[ $(attribute job-name) == "$stem" ]] || fail "the job is named $(attribute job-name), not $stem"
pages=$(pdfinfo "$output" | awk '/^Pages:/ {print $2}')
[[ "$pages" == 2 ]] || fail "the printout has $pages pages, expected 2"
pdftotext "$output" - | grep -q 'Printed through CUPS' || fail "the stamp is not text in the printout"
pdftoppm -r 30 -gray "$output" "$run/work/page"
first=$(convert "$run/work/page-1.pgm" -format '%[fx:mean]' info:)
second=$(convert "$run/work/page-2.pgm" -format '%[fx:mean]' info:)
second_dark=$(convert "$run/work/page-2.pgm" -threshold 50% -negate -format '%[fx:mean]' info:)
awk -v a="$first" 'BEGIN { exit !(a > 0.35 && a < 0.75) }' || fail "page 1 is not the grey page (mean $first)"
awk -v b="$second" -v d="$second_dark" 'BEGIN { exit !(b > 0.9 && d > 0.001) }' \
  || fail "page 2 does not show the stamp on white (mean $second, dark $second_dark)"
echo "printed through CUPS queue $queue: $output, $pages pages (means $first, $second)"

# 2. Pages 2-3 and 5, two copies, duplex, grey: only those pages in the job,
# every word of them and of their stamps in the printout, the pages as the
# saved copy renders them, the choices as the job's attributes.
stem="e2e-cups-range-$$-$RANDOM"
print_job "$stem" range
saved="$run/work/saved.pdf"
[[ -s "$saved" ]] || fail "the window saved no copy to compare with"
pages=$(pdfinfo "$output" | awk '/^Pages:/ {print $2}')
[[ "$pages" == 3 ]] || fail "the range printout has $pages pages, expected 3"
[[ $(attribute copies) == 2 ]] || fail "copies reached CUPS as '$(attribute copies)'"
[[ $(attribute sides) == two-sided-long-edge ]] || fail "sides reached CUPS as '$(attribute sides)'"
[[ $(attribute multiple-document-handling) == separate-documents-uncollated-copies ]] \
  || fail "collation reached CUPS as '$(attribute multiple-document-handling)'"
[[ $(attribute print-color-mode) == monochrome ]] || fail "the colour mode reached CUPS as '$(attribute print-color-mode)'"
[[ $(attribute print-scaling) == fit ]] || fail "the scaling reached CUPS as '$(attribute print-scaling)'"
[[ $(attribute media) == iso_a4_210x297mm || $(attribute media) == A4 ]] || fail "the paper size reached CUPS as '$(attribute media)'"
size=$(attribute job-k-octets)
echo "range job: $(attribute copies) copies, $(attribute sides), $(attribute media), ${size} kB"
# What CUPS received (the job's document, kept in the spool) holds every
# word of the printed pages and their stamps.
job_data=$(printf '%s/spool/d%05d-001' "$run" "$(attribute job-id)")
[[ -s "$job_data" ]] || fail "CUPS kept no document of the range job ($job_data)"
expected=$(for p in 2 3 5; do words -f $p -l $p "$saved"; done | sort -u)
missing=$(comm -23 <(echo "$expected") <(words "$job_data"))
[[ -z "$missing" ]] || fail "words of the printed pages missing from the job: $(echo $missing)"
grep -qx Approved <(words "$job_data") || fail "the stamp Approved is not text in the job"
# So does the printout, on the pages without a signature: cups-pdf's
# Ghostscript makes a page with a soft-masked image (the signature) one image.
for page in 2 3; do
  expected=$(words -f $((page == 2 ? 3 : 5)) -l $((page == 2 ? 3 : 5)) "$saved")
  missing=$(comm -23 <(echo "$expected") <(words -f $page -l $page "$output"))
  [[ -z "$missing" ]] || fail "words missing from page $page of the printout: $(echo $missing)"
done
grep -qx Filed <(words -f 3 -l 3 "$output") || fail "the stamp Filed is not text in the printout"
i=1
for p in 2 3 5; do
  pdftoppm -r 150 -gray -f $i -l $i -singlefile "$output" "$run/work/printed-$i"
  pdftoppm -r 150 -gray -f $p -l $p -singlefile "$saved" "$run/work/saved-$p"
  # cups-pdf may rewrite the page; its content must land where the saved
  # copy's does, within a device pixel: the ink's bounding boxes agree and
  # no pixel differs beyond what a pixel's shift could leave at an edge.
  box_printed=$(convert "$run/work/printed-$i.pgm" -threshold 60% -negate -format '%@' info:)
  box_saved=$(convert "$run/work/saved-$p.pgm" -threshold 60% -negate -format '%@' info:)
  awk -v a="$box_printed" -v b="$box_saved" 'BEGIN {
        split(a, x, /[x+]/); split(b, y, /[x+]/);
        for (k = 1; k <= 4; k++) if (x[k] - y[k] > 1 || y[k] - x[k] > 1) exit 1 }' \
    || fail "page $p's ink lies at $box_printed in the printout, $box_saved in the saved copy"
  i=$((i + 1))
done
# The highlight (yellow) and the selection frames (violet) never print.
pdftoppm -r 50 -f 1 -l 1 -singlefile "$output" "$run/work/colour"
tinted=$(convert "$run/work/colour.ppm" -fx '(r > 0.75 && g > 0.7 && b < 0.55) || (r > 0.3 && r < 0.7 && g < 0.45 && b > 0.75 && r > g + 0.12) ? 1 : 0' -format '%[fx:mean]' info:)
awk -v t="$tinted" 'BEGIN { exit !(t == 0) }' || fail "the printout shows the highlight or a selection frame ($tinted)"

# 3. Page images, for printers that take no PDF: as before, no text.
stem="e2e-cups-raster-$$-$RANDOM"
print_job "$stem" raster
pages=$(pdfinfo "$output" | awk '/^Pages:/ {print $2}')
[[ "$pages" == 2 ]] || fail "the raster printout has $pages pages, expected 2"
images=$(pdfimages -list "$output" | awk 'NR > 2' | wc -l)
[[ "$images" -ge 2 ]] || fail "the raster printout holds $images images, expected a page image per page"
! pdftotext "$output" - | grep -q 'Printed' || fail "the raster printout holds text"
echo "raster fallback printed $pages pages as $images images"
