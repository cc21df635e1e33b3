#!/usr/bin/env bash
# Checks one helper's app bundle as built on macOS: its program, its
# property list (its identifier; an agent app: LSUIElement, and never
# LSBackgroundOnly), its signature (identifier, hardened runtime) and both
# entitlements. Usage: scripts/check-bundle.sh APP NAME
# (PLISTBUDDY and CODESIGN name other tools, for the script's own test.)
set -euo pipefail
app=$1
name=$2
plistbuddy=${PLISTBUDDY:-/usr/libexec/PlistBuddy}
codesign=${CODESIGN:-codesign}
plist=$app/Contents/Info.plist
fail() {
  echo "$app: $*" >&2
  exit 1
}
value() { "$plistbuddy" -c "Print :$1" "$plist" 2>/dev/null; }

[ -x "$app/Contents/MacOS/$name" ] || fail "no program Contents/MacOS/$name"
[ "$(value CFBundleIdentifier)" = "org.dictationhelpers.$name" ] || fail "its identifier is not org.dictationhelpers.$name"
[ "$(value LSUIElement)" = true ] || fail "not an agent app (LSUIElement is not true)"
# PlistBuddy prints a key that is there and fails on one that is not: only
# its failure passes. (A negated command does not end a script under -e.)
if value LSBackgroundOnly >/dev/null; then fail "marked background-only (LSBackgroundOnly)"; fi
"$codesign" --verify --strict --deep "$app" || fail "its signature does not verify"
info=$("$codesign" -dv "$app" 2>&1)
echo "$info" >&2
grep -qx "Identifier=org.dictationhelpers.$name" <<<"$info" || fail "signed with another identifier"
grep -q 'flags=.*runtime' <<<"$info" || fail "signed without the hardened runtime"
entitlements=$("$codesign" -d --entitlements - --xml "$app" 2>/dev/null | tr -d ' \t\n')
for key in com.apple.security.device.audio-input com.apple.security.cs.allow-jit; do
  grep -q "<key>$key</key><true/>" <<<"$entitlements" || fail "lacks $key"
done
