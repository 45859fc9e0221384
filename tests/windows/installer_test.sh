#!/usr/bin/env bash
# The Windows installer of a release build under Wine: installs ombrax.exe for the user, registers
# ombrax: for the user, and its uninstaller takes both away again. Neither touches anything while
# ombrax.exe runs from the install folder. Then the self-update of a development ombrax.exe against
# the development patch server: the signed installer is fetched, checked and started in passive mode;
# it installs the command line and starts it again, which does not check for updates once more.
#   installer_test.sh OMBRAX-SETUP.EXE OMBRAX.EXE LINUX-OMBRAX-PUBLISH WINDOWS-TESTS.EXE
setup="$1"
exe="$2"
publisher="$3"
sleeper="$4"  # "--sleep" waits to be ended
source "$(dirname "${BASH_SOURCE[0]}")/common.sh" wininst
local_dir="$(wine cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r')"
dir="$(winepath -u "$local_dir\\Programs\\OMBRAX Launcher")"
command_of() { wine reg query 'HKCU\Software\Classes\ombrax\shell\open\command' /ve 2>/dev/null | tr -d '\r' || true; }
uninstall() {
  # The uninstaller copies itself away and returns at once; wait for it to finish its work.
  wine "$dir/uninstall.exe" /S
  for _ in $(seq 1 300); do [ ! -e "$dir" ] && break; sleep 0.1; done
  [ ! -e "$dir" ] || fail "install folder left behind: $(ls "$dir")"
  if command_of | grep -q ombrax.exe; then fail "scheme left behind"; fi
}

echo "== install and uninstall"
wine "$setup" /S
[ -f "$dir/ombrax.exe" ] || fail "ombrax.exe not installed in $dir"
command_of | grep -qF "$local_dir\\Programs\\OMBRAX Launcher\\ombrax.exe\" \"%1\"" || fail "scheme: $(command_of)"
[ "$(wine "$dir/ombrax.exe" version 2>/dev/null | tr -d '\r')" != "" ] || fail "installed ombrax.exe does not run"

echo "== an upgrade or uninstall while ombrax.exe runs changes nothing and fails"
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.ombrax.launcher'
version_of() { wine reg query "$uninstall_key" /v DisplayVersion 2>/dev/null | tr -d '\r' | awk '/DisplayVersion/ {print $3}'; }
wine reg add "$uninstall_key" /v DisplayVersion /d 0.0.1-running /f >/dev/null 2>&1
cp "$sleeper" "$dir/ombrax.exe"
wine "$dir/ombrax.exe" --sleep "$(winepath -w "$work/started")" >/dev/null 2>&1 &
running=$!
at_exit+=("kill $running")
for _ in $(seq 1 300); do [ -f "$work/started" ] && break; sleep 0.1; done
[ -f "$work/started" ] || fail "the running ombrax.exe did not start"
code=0; wine "$setup" /S || code=$?
[ "$code" = 2 ] || fail "the installer over a running ombrax.exe exited $code"
cmp -s "$sleeper" "$dir/ombrax.exe" || fail "the running ombrax.exe was replaced"
[ "$(version_of)" = 0.0.1-running ] || fail "the registry was changed: $(version_of)"
# Run in place, so it is done when it returns.
wine "$dir/uninstall.exe" /S "_?=$local_dir\Programs\OMBRAX Launcher" || true
[ -f "$dir/ombrax.exe" ] && [ -f "$dir/uninstall.exe" ] || fail "the uninstaller removed files: $(ls "$dir")"
command_of | grep -q ombrax.exe || fail "the uninstaller removed the scheme"
[ "$(version_of)" = 0.0.1-running ] || fail "the uninstaller removed its entry"
kill "$running"; wait "$running" 2>/dev/null || true
# Once it has ended, the same installer goes through.
wine "$setup" /S || fail "the installer failed after ombrax.exe ended"
[ "$(version_of)" != 0.0.1-running ] || fail "the installer did not record its version"
cmp -s "$sleeper" "$dir/ombrax.exe" && fail "ombrax.exe was not replaced"
uninstall

echo "== self-update: the signed installer installs the command line and starts it again"
start_devserver
patch="https://127.0.0.1:$(field patch)"
"$publisher" launcher "$setup" "$work/publish" --version 99.0.0 --target windows-x86_64 \
  --key "$here/tests/keys/update.key" --base-url "$patch" --notes "test release" >/dev/null
log() { curl -s --cacert "$(field ca)" "$patch/_control/log"; }
OMBRAX_PATCH_BASE_URL="$patch" OMBRAX_CA_FILE="$(winepath -w "$(field ca)")" wine "$exe" self-update \
  >"$work/out" 2>&1 || fail "self-update: $(cat "$work/out")"
for _ in $(seq 1 600); do [ -f "$dir/ombrax.exe" ] && command_of | grep -q ombrax.exe && break; sleep 0.1; done
[ -f "$dir/ombrax.exe" ] || fail "the installer did not install ombrax.exe: $(cat "$work/out")"
# The started-again command line says the update is in and leaves the feed alone: a package that did
# not move the version on (this one) is installed once, not over and over.
sleep 5
feeds=$(log | python3 -c 'import json,sys; print(sum(1 for r in json.load(sys.stdin) if r.startswith("/launcher/latest.json")))')
[ "$feeds" = 1 ] || fail "the feed was read $feeds times: $(log)"
packages=$(log | python3 -c 'import json,sys; print(sum(1 for r in json.load(sys.stdin) if r.startswith("/launcher/99.0.0/")))')
[ "$packages" = 1 ] || fail "the installer was fetched $packages times: $(log)"
uninstall
exit 0
