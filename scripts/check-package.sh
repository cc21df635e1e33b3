#!/usr/bin/env bash
# Builds the Debian packages from the default build, unpacks the helpers'
# package into a scratch root, checks the run-time dependencies it declares,
# and runs the installed programs: `speech-helper --probe` and `input-helper`
# without a display, checking their exact output and status.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset default -DHELPERS_WERROR="${HELPERS_WERROR:-OFF}" >/dev/null
cmake --build --preset default -j "$(nproc)"
(cd build/default && rm -f ./*.deb && cpack -G DEB >/dev/null)
deb=$(ls build/default/dictation-helpers_*_*.deb)
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"

fail() { echo "package check: $*"; exit 1; }
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libpulse0 libpocketsphinx3 pocketsphinx-en-us libx11-6 libxi6 libxtst6 libxft2 libxext6 libxres1 libdbus-1-3 libwayland-client0 libxkbcommon0; do
  grep -qE "(^|, )$needed( |,|$)" <<<"$depends" || fail "Depends lacks $needed: $depends"
done
expected_files="./etc/xdg/autostart/dictate.desktop
./usr/bin/dictate
./usr/lib/systemd/user/dictate.service
./usr/libexec/dictation-helpers/input-helper
./usr/libexec/dictation-helpers/speech-helper
./usr/share/doc/dictation-helpers/linux.md
./usr/share/doc/dictation-helpers/protocol.md"
files=$(cd "$root" && find . -type f | sort)
[ "$files" = "$expected_files" ] || fail "unexpected contents: $files"

bin="$root/usr/libexec/dictation-helpers"
probe=$(env -i PATH=/usr/bin:/bin LANG=C.UTF-8 "$bin/speech-helper" --probe </dev/null 2>"$root/err")
[ "$probe" = '{"available":true,"onDevice":true,"language":"en_US","speechPermission":3,"microphonePermission":3}' ] ||
  fail "speech-helper --probe wrote: $probe"
[ ! -s "$root/err" ] || fail "speech-helper wrote to standard error: $(cat "$root/err")"
set +e
out=$(env -i PATH=/usr/bin:/bin "$bin/input-helper" left-alt 0 </dev/null 2>"$root/err")
status=$?
set -e
[ "$out" = '{"type":"permission"}' ] && [ "$status" -eq 2 ] || fail "input-helper without a display: '$out', status $status"
[ ! -s "$root/err" ] || fail "input-helper wrote to standard error: $(cat "$root/err")"
grep -qx "ExecStart=/usr/bin/dictate" "$root/usr/lib/systemd/user/dictate.service" ||
  fail "the user unit does not start /usr/bin/dictate: $(cat "$root/usr/lib/systemd/user/dictate.service")"
grep -qx "Exec=/usr/bin/dictate" "$root/etc/xdg/autostart/dictate.desktop" ||
  fail "the autostart entry does not start /usr/bin/dictate"
# The installed dictate finds the helpers beside it, and checks the session.
set +e
report=$(env -i PATH=/usr/bin:/bin LANG=C.UTF-8 "$root/usr/bin/dictate" --check </dev/null 2>"$root/err")
status=$?
set -e
grep -q "^input helper: *ok$" <<<"$report" || fail "the installed dictate does not find the helpers beside it: $report"
grep -q "^speech model: *PocketSphinx, ok for en_US$" <<<"$report" || fail "the installed dictate's check finds no model: $report"
[ "$status" -eq 1 ] && grep -q "^X display: *none (DISPLAY is not set)$" <<<"$report" ||
  fail "dictate --check without a display: status $status, $report"
# An install under another prefix writes nothing outside it, and its unit
# passes systemd's own check where systemd is there.
prefix="$root/prefix"
outside_before=$(ls /etc/xdg/autostart 2>/dev/null | sort || true)
cmake --install build/default --prefix "$prefix" --component helpers >/dev/null
[ "$(ls /etc/xdg/autostart 2>/dev/null | sort || true)" = "$outside_before" ] || fail "an install under $prefix wrote into /etc/xdg/autostart"
grep -qx "Exec=$prefix/bin/dictate" "$prefix/etc/xdg/autostart/dictate.desktop" ||
  fail "the autostart entry under $prefix: $(cat "$prefix/etc/xdg/autostart/dictate.desktop" 2>&1)"
if command -v systemd-analyze >/dev/null; then
  runtime="$root/runtime" && mkdir -m 700 "$runtime"
  XDG_RUNTIME_DIR="$runtime" systemd-analyze verify --user "$prefix/lib/systemd/user/dictate.service" ||
    fail "systemd-analyze verify --user refuses the installed unit"
fi
echo "package check: $(basename "$deb") installs both helpers, dictate with its user unit and autostart entry, and the docs; Depends: $depends"
echo "package check: the installed speech-helper --probe and input-helper without a display answer exactly"
