#!/usr/bin/env bash
# scripts/check-bundle.sh on made-up bundles, with PlistBuddy and codesign
# stood in for (they exist on macOS only): a sound bundle passes, and each
# fault fails it with its sentence. Usage: tests/check_bundle_test.sh SCRIPT
set -uo pipefail
script=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# PlistBuddy -c 'Print :KEY' FILE, on a file of KEY=VALUE lines.
cat >"$dir/plistbuddy" <<'STUB'
#!/usr/bin/env bash
key=${2#Print :}
line=$(grep -m1 "^$key=" "$3") || { echo "Print: Entry, \":$key\", Does Not Exist" >&2; exit 1; }
echo "${line#*=}"
STUB
# codesign, for a bundle whose file `signature` holds what -dv prints.
cat >"$dir/codesign" <<'STUB'
#!/usr/bin/env bash
app=${!#}
case "$1" in
  --verify) exit 0 ;;
  -dv) cat "$app/signature" >&2 ;;
  -d) echo '<dict><key>com.apple.security.device.audio-input</key><true/><key>com.apple.security.cs.allow-jit</key><true/></dict>' ;;
esac
STUB
chmod +x "$dir/plistbuddy" "$dir/codesign"

# A bundle of input-helper: its property list's lines, and what its signature says.
bundle() {
  local app=$dir/case/input-helper.app
  rm -rf "$dir/case"
  mkdir -p "$app/Contents/MacOS"
  printf '#!/bin/sh\n' >"$app/Contents/MacOS/input-helper"
  chmod +x "$app/Contents/MacOS/input-helper"
  printf '%s\n' "$@" >"$app/Contents/Info.plist"
  printf 'Identifier=org.dictationhelpers.input-helper\nCodeDirectory v=20500 size=1 flags=0x10000(runtime)\n' >"$app/signature"
  echo "$app"
}

failures=0
check() {  # expected status, the sentence expected on standard error (empty: none), the property list's lines
  local want=$1 sentence=$2
  shift 2
  local app errors status
  app=$(bundle "$@")
  errors=$(PLISTBUDDY=$dir/plistbuddy CODESIGN=$dir/codesign bash "$script" "$app" input-helper 2>&1)
  status=$?
  if [ "$status" != "$want" ] || { [ -n "$sentence" ] && ! grep -qF "$sentence" <<<"$errors"; }; then
    echo "FAIL with $*: status $status (wanted $want), said: $errors"
    failures=$((failures + 1))
  fi
}
id=CFBundleIdentifier=org.dictationhelpers.input-helper
check 0 "" "$id" LSUIElement=true
check 1 "marked background-only (LSBackgroundOnly)" "$id" LSUIElement=true LSBackgroundOnly=true
check 1 "marked background-only (LSBackgroundOnly)" "$id" LSUIElement=true LSBackgroundOnly=false
check 1 "not an agent app" "$id"
check 1 "its identifier is not" CFBundleIdentifier=org.example.other LSUIElement=true
[ "$failures" = 0 ] && echo "check-bundle: every case as expected"
exit "$failures"
