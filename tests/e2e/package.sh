#!/usr/bin/env bash
# Builds the Debian package of a build tree with cpack and checks it the way a
# distribution would: its control data and dependencies, the desktop entry,
# metainfo, theme icons, manual page and copyright file it installs. Then it
# unpacks the package into a temporary root and starts the program from there
# on a private Xvfb display: the window must carry the icon from the unpacked
# data directory (and none once that icon is gone), and the program must exit
# cleanly when its window is closed.
#
#   package.sh <build dir> <close_window program> <work dir> <application id>
set -euo pipefail
build=$1
close_window=$2
out=$3
app_id=$4
source_dir=$(cd "$(dirname "$0")/../.." && pwd)

fail() { echo "FAIL: $*"; exit 1; }

rm -rf "$out"
mkdir -p "$out"

# --- The package -------------------------------------------------------------
cpack --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 \
  || { cat "$out/cpack.log"; fail "cpack failed"; }
shopt -s nullglob
debs=("$out"/*.deb)
shopt -u nullglob
[[ ${#debs[@]} == 1 ]] || fail "cpack made ${#debs[@]} .deb files, expected one"
deb=${debs[0]}

field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == pdfstamp ]] || fail "package is named '$(field Package)'"
[[ $(field Architecture) == "$(dpkg --print-architecture)" ]] \
  || fail "architecture '$(field Architecture)' is not this machine's"
for name in Version Maintainer Section Description; do
  [[ -n $(field "$name") ]] || fail "control field $name is empty"
done
version=$(field Version)
upstream_version=${version%-*}
[[ "$version" == "$upstream_version-"* ]] || fail "version $version has no Debian revision"
depends=$(field Depends)

root="$out/root"
dpkg-deb -x "$deb" "$root"
program="$root/usr/lib/pdfstamp/pdfstamp"
[[ -x "$program" ]] || fail "no executable at usr/lib/pdfstamp/pdfstamp"
# usr/bin/pdfstamp starts it by a path relative to its own place (the
# program run from the unpacked tree below must be the unpacked one).
[[ -x "$root/usr/bin/pdfstamp" && ! -L "$root/usr/bin/pdfstamp" ]] || fail "usr/bin/pdfstamp is not an executable file"
grep -qx 'exec "$(dirname "$(readlink -f "$0")")/../lib/pdfstamp/pdfstamp" "$@"' "$root/usr/bin/pdfstamp" \
  || fail "usr/bin/pdfstamp does not start usr/lib/pdfstamp/pdfstamp: $(cat "$root/usr/bin/pdfstamp")"
cmp -s "$root/usr/lib/pdfstamp/pdficon.ico" "$source_dir/resources/pdficon.ico" \
  || fail "usr/lib/pdfstamp/pdficon.ico is not the program's icon file"

# Every shared library the executable needs belongs to a package the package
# depends on, so dpkg-shlibdeps has read the binary.
[[ ", $depends" == *", libc6 "* ]] || fail "Depends lacks libc6: $depends"
ldd "$program" >"$out/ldd.txt"
! grep -q 'not found' "$out/ldd.txt" || fail "unresolved libraries: $(grep 'not found' "$out/ldd.txt")"
needed=$(objdump -p "$program" | awk '/NEEDED/ {print $2}')
[[ -n "$needed" ]] || fail "objdump lists no needed libraries"
for library in $needed; do
  path=$(awk -v lib="$library" '$1 == lib {print $3}' "$out/ldd.txt")
  [[ -n "$path" ]] || fail "ldd does not resolve $library"
  owner=$(dpkg -S "$(realpath "$path")" 2>/dev/null || dpkg -S "$path" 2>/dev/null) \
    || fail "no package owns $path"
  owner=${owner%%:*}
  [[ ", $depends," == *", $owner "* || ", $depends," == *", $owner,"* ]] \
    || fail "the executable needs $library from $owner, which Depends lacks: $depends"
done

# And every dependency is met on this machine, where the program was built
# (dpkg --simulate does not look at dependencies, so they are checked here).
satisfied() {
  local alternative name op wanted installed
  IFS='|' read -ra alternatives <<<"$1"
  for alternative in "${alternatives[@]}"; do
    read -r name op wanted <<<"$(echo "$alternative" | tr -d '()')"
    installed=$(dpkg-query -W -f='${Status} ${Version}' "$name" 2>/dev/null) || continue
    [[ "$installed" == "install ok installed "* ]] || continue
    installed=${installed#install ok installed }
    [[ -z "$op" ]] && return 0
    dpkg --compare-versions "$installed" "$op" "$wanted" && return 0
  done
  return 1
}
IFS=',' read -ra dependencies <<<"$depends"
for dependency in "${dependencies[@]}"; do
  satisfied "$dependency" || fail "dependency '${dependency# }' is not met on this machine"
done

# --- The desktop entry -------------------------------------------------------
desktop="$root/usr/share/applications/$app_id.desktop"
[[ -f "$desktop" ]] || fail "no desktop entry usr/share/applications/$app_id.desktop"
report=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $report"
[[ -z "$report" ]] || fail "desktop-file-validate has remarks: $report"
entry() { sed -n "s/^$1=//p" "$desktop"; }
exec_line=$(entry Exec)
[[ "$exec_line" == pdfstamp ]] || fail "Exec is '$exec_line', expected the bare program name"
[[ -x "$root/usr/bin/$exec_line" ]] || fail "Exec names $exec_line, which is not in usr/bin"
[[ $(entry Icon) == "$app_id" ]] || fail "Icon is '$(entry Icon)', expected $app_id"
! grep -q '^MimeType=' "$desktop" || fail "the desktop entry claims MIME types"

# --- The metainfo ------------------------------------------------------------
metainfo="$root/usr/share/metainfo/$app_id.metainfo.xml"
[[ -f "$metainfo" ]] || fail "no metainfo usr/share/metainfo/$app_id.metainfo.xml"
# Pedantic, and not even a remark allowed (a missing content rating, say, is
# only a remark).
appstreamcli validate --no-net --pedantic "$metainfo" >"$out/appstream.log" 2>&1 \
  || { cat "$out/appstream.log"; fail "appstreamcli validate failed"; }
! grep -qE '^[EWIP]: ' "$out/appstream.log" \
  || { cat "$out/appstream.log"; fail "appstreamcli validate has remarks"; }
# The whole unpacked tree as well: this finds the desktop entry the metainfo
# launches, as a software centre would.
appstreamcli validate-tree --no-net --pedantic "$root" >"$out/appstream-tree.log" 2>&1 \
  || { cat "$out/appstream-tree.log"; fail "appstreamcli validate-tree failed"; }
! grep -qE '^ *[EWIP]: ' "$out/appstream-tree.log" \
  || { cat "$out/appstream-tree.log"; fail "appstreamcli validate-tree has remarks"; }
tag() { sed -n "s:.*<$1[^>]*>\\(.*\\)</${1%% *}>.*:\\1:p" "$metainfo" | head -n 1; }
[[ $(tag id) == "$app_id" ]] || fail "metainfo id is '$(tag id)'"
[[ $(tag 'launchable type="desktop-id"') == "$(basename "$desktop")" ]] \
  || fail "metainfo launchable '$(tag 'launchable type="desktop-id"')' is not the desktop entry"
release=$(sed -n 's:.*<release version="\([^"]*\)".*:\1:p' "$metainfo" | head -n 1)
[[ "$release" == "$upstream_version" ]] || fail "newest release in the metainfo is '$release', the package is $version"

# --- The theme icons: exactly the images pdficon.ico holds ------------------
# Qt reads the icon's images premultiplied, which rounds the colour of nearly
# transparent pixels; so the alpha channel must match exactly and the colour
# as seen, laid over black and over white, to within one level in 255.
ico="$source_dir/resources/pdficon.ico"
theme="$root/usr/share/icons/hicolor"
expected=$(identify -format '%wx%h\n' "$ico" | sort -u)
found=$(cd "$theme" && ls -d */ | tr -d / | sort)
[[ "$found" == "$expected" ]] || fail "theme sizes '$(echo $found)', pdficon.ico holds '$(echo $expected)'"
differing() { compare "$@" -metric AE "$out/frame.png" "$out/theme.png" null: 2>&1 || true; }
frames=$(identify -format '%p %wx%h\n' "$ico")
while read -r index size; do
  png="$theme/$size/apps/$app_id.png"
  [[ -f "$png" ]] || fail "no $size/apps/$app_id.png"
  [[ $(identify -format '%m %wx%h' "$png") == "PNG $size" ]] || fail "$png is not a $size PNG"
  convert "$ico[$index]" -alpha extract "$out/frame.png"
  convert "$png" -alpha extract "$out/theme.png"
  [[ $(differing) == 0 ]] || fail "$size icon's alpha differs from image $index of pdficon.ico in $(differing) pixels"
  for background in black white; do
    convert "$ico[$index]" -background $background -flatten "$out/frame.png"
    convert "$png" -background $background -flatten "$out/theme.png"
    [[ $(differing -fuzz 0.5%) == 0 ]] \
      || fail "$size icon over $background differs from image $index of pdficon.ico in $(differing -fuzz 0.5%) pixels"
  done
done <<<"$frames"

# --- The manual page and the copyright file ----------------------------------
manual="$root/usr/share/man/man1/pdfstamp.1.gz"
gzip -t "$manual" || fail "usr/share/man/man1/pdfstamp.1.gz is not a gzip file"
warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
  man --warnings -E UTF-8 -l -Tutf8 -Z "$manual" 2>&1 >/dev/null)
[[ -z "$warnings" ]] || fail "the manual page has warnings: $warnings"
MANWIDTH=80 man -l "$manual" 2>/dev/null | col -b >"$out/manual.txt"
grep -q '^NAME' "$out/manual.txt" && grep -q 'pdfstamp - ' "$out/manual.txt" \
  || fail "the manual page has no NAME section for pdfstamp"
header=$(zcat "$manual" | sed -n 's/^\.TH .*"pdfstamp \([^"]*\)".*/\1/p')
[[ "$header" == "$upstream_version" ]] || fail "the manual page is of version '$header', the package is $version"
copyright="$root/usr/share/doc/pdfstamp/copyright"
[[ -f "$copyright" ]] || fail "no usr/share/doc/pdfstamp/copyright"
grep -q 'GNU Affero General Public License' "$copyright" || fail "the copyright file names no licence"
tail -n "$(wc -l <"$source_dir/LICENSE")" "$copyright" | cmp -s - "$source_dir/LICENSE" \
  || fail "the copyright file does not end with the whole LICENSE"

# --- lintian, and the size the package announces -----------------------------
# Every tag lintian knows, experimental and pedantic ones included; not even
# an informational one may show (overrides with their reasons ship in the
# package, in usr/share/lintian/overrides).
status=0
lintian -E --pedantic -I --no-cfg "$deb" >"$out/lintian.log" 2>&1 || status=$?
(( status <= 1 )) || { cat "$out/lintian.log"; fail "lintian did not run (status $status)"; }
! grep -qE '^[EWIPXC]: ' "$out/lintian.log" || { cat "$out/lintian.log"; fail "lintian has remarks"; }
[[ -f "$root/usr/share/doc/pdfstamp/changelog.Debian.gz" ]] || fail "no usr/share/doc/pdfstamp/changelog.Debian.gz"
changelog_version=$(zcat "$root/usr/share/doc/pdfstamp/changelog.Debian.gz" | sed -n '1s/^pdfstamp (\([^)]*\)).*/\1/p')
[[ "$changelog_version" == "$version" ]] || fail "the changelog's newest entry is '$changelog_version', the package is $version"
[[ "$(zcat "$root/usr/share/doc/pdfstamp/changelog.Debian.gz" | grep '^ -- ' | head -n 1)" == " -- $(field Maintainer)  "* ]] \
  || fail "the changelog is not signed by the Maintainer $(field Maintainer)"
# Installed-Size (KiB) is what the files take: within the rounding of each
# file to whole KiB of what du counts.
files_kib=$(du -s --apparent-size -k "$root" | cut -f1)
installed=$(field Installed-Size)
(( installed <= files_kib + 64 && files_kib <= installed + 64 )) \
  || fail "Installed-Size is $installed KiB, the files take $files_kib KiB"

# --- The unpacked program under Xvfb -----------------------------------------
xvfb=""
pid=""
cleanup() {
  [[ -n "$pid" ]] && kill "$pid" 2>/dev/null || true
  [[ -n "$xvfb" ]] && kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
source "$(dirname "$0")/x_session.sh"
start_private_x

# Starts the desktop entry's command with the unpacked usr/bin first in PATH,
# as a launcher would once the package is installed; sets pid and window.
start() {
  (cd "$out" && PATH="$root/usr/bin:$PATH" exec $exec_line) >"$1" 2>&1 &
  pid=$!
  wait_for_window "'$exec_line' from the unpacked usr/bin" "$1"
  [[ "$(readlink "/proc/$pid/exe")" == "$(realpath "$program")" ]] \
    || fail "the running program is $(readlink "/proc/$pid/exe"), not the unpacked one"
  sleep 0.5
}

start "$out/program.log"
has_icon || fail "the window has no icon although usr/lib/pdfstamp/pdficon.ico is unpacked"
wm_class=$(xprop -id "$window" WM_CLASS)
[[ "$wm_class" == *"\"$(entry StartupWMClass)\""* ]] \
  || fail "window $wm_class does not match the desktop entry's StartupWMClass=$(entry StartupWMClass)"
close

rm "$root/usr/lib/pdfstamp/pdficon.ico"
start "$out/program-no-icon.log"
has_icon && fail "the window has an icon although the unpacked pdficon.ico is gone"
close

echo "$(basename "$deb"): Depends covers the packages of all $(echo "$needed" | wc -w) libraries the executable needs;" \
  "desktop entry, metainfo, $(echo $expected | wc -w) theme icons, manual page and copyright checked;" \
  "the unpacked program showed its icon, then none without pdficon.ico, and exited with status 0 both times"
