#!/usr/bin/env bash
# The Windows installer of a release build under Wine: installs ombrax.exe for the user, registers
# ombrax: for the user, and its uninstaller takes both away again. Neither touches anything while
# ombrax.exe runs from the install folder. Then the self-update of a development ombrax.exe against
# the development patch server: the signed installer is fetched, checked and started in passive mode;
# it installs the command line and starts it again, which does not check for updates once more.
#   installer_test.sh OMBRAX-SETUP.EXE OMBRAX.EXE LINUX-OMBRAX-PUBLISH WINDOWS-TESTS.EXE [window WINTOOL.EXE]
# With "window" the installer carries the window: it installs it with its WebView2 loader and a
# Start-menu entry, registers it for ombrax:, says that the WebView2 runtime is missing (there is
# none under Wine), and its uninstaller takes them away again.
setup="$1"
exe="$2"
publisher="$3"
sleeper="$4"  # "--sleep" waits to be ended
window="${5:-}"
wintool="${6:-}"
handler=ombrax.exe
[ "$window" = window ] && handler=ombrax-launcher.exe
source "$(dirname "${BASH_SOURCE[0]}")/common.sh" wininst
local_dir="$(wine cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r')"
dir="$(winepath -u "$local_dir\\Programs\\OMBRAX Launcher")"
command_of() { wine reg query 'HKCU\Software\Classes\ombrax\shell\open\command' /ve 2>/dev/null | tr -d '\r' || true; }
shortcut="$(winepath -u "$(wine cmd /c 'echo %APPDATA%' 2>/dev/null | tr -d '\r')\\Microsoft\\Windows\\Start Menu\\Programs\\OMBRAX Launcher.lnk")"
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.ombrax.launcher'
uninstall() {
  # The uninstaller copies itself away and returns at once; wait for it to finish its work.
  wine "$dir/uninstall.exe" /S
  for _ in $(seq 1 300); do [ ! -e "$dir" ] && break; sleep 0.1; done
  [ ! -e "$dir" ] || fail "install folder left behind: $(ls "$dir")"
  if command_of | grep -q '\.exe'; then fail "scheme left behind"; fi
  [ ! -e "$shortcut" ] || fail "Start-menu entry left behind"
  if wine reg query "$uninstall_key" >/dev/null 2>&1; then fail "uninstall entry left behind"; fi
}

echo "== install and uninstall"
wine "$setup" /S
[ -f "$dir/ombrax.exe" ] || fail "ombrax.exe not installed in $dir"
command_of | grep -qF "$local_dir\\Programs\\OMBRAX Launcher\\$handler\" \"%1\"" || fail "scheme: $(command_of)"
if [ "$window" = window ]; then
  for f in ombrax-launcher.exe WebView2Loader.dll; do [ -f "$dir/$f" ] || fail "$f not installed"; done
  [ -f "$shortcut" ] || fail "no Start-menu entry at $shortcut"
fi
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
command_of | grep -qF "$handler" || fail "the uninstaller removed the scheme"
[ "$(version_of)" = 0.0.1-running ] || fail "the uninstaller removed its entry"
kill "$running"; wait "$running" 2>/dev/null || true
# Once it has ended, the same installer goes through.
wine "$setup" /S || fail "the installer failed after ombrax.exe ended"
[ "$(version_of)" != 0.0.1-running ] || fail "the installer did not record its version"
cmp -s "$sleeper" "$dir/ombrax.exe" && fail "ombrax.exe was not replaced"
uninstall

if [ "$window" = window ]; then
  echo "== the installer of the window says that the WebView2 runtime is missing"
  page="OMBRAX Launcher Setup: Installation Folder"
  wine "$setup" >"$work/setup.out" 2>&1 &
  setup_pid=$!
  wine "$wintool" wait-window "#32770" "$page" 60 >/dev/null || fail "no installer window"
  wine "$wintool" press "#32770" "$page" 1  # Install
  wine "$wintool" wait-window "#32770" "OMBRAX Launcher Setup" 60 >/dev/null || fail "no message"
  wine "$wintool" text "#32770" "OMBRAX Launcher Setup" | grep -q "WebView2 런타임이 설치되어 있지 않아" ||
    fail "message: $(wine "$wintool" text "#32770" "OMBRAX Launcher Setup")"
  wine "$wintool" press "#32770" "OMBRAX Launcher Setup" 7  # No: the download page stays closed
  wine "$wintool" wait-window "#32770" "OMBRAX Launcher Setup: Completed" 60 >/dev/null || fail "not completed"
  wine "$wintool" press "#32770" "OMBRAX Launcher Setup: Completed" 1  # Close
  wait "$setup_pid" || fail "the installer failed: $(cat "$work/setup.out")"
  [ -f "$dir/ombrax-launcher.exe" ] || fail "the window not installed"
  uninstall
fi

echo "== self-update: the signed installer installs the command line and starts it again"
start_devserver
patch="https://127.0.0.1:$(field patch)"
"$publisher" launcher "$setup" "$work/publish" --version 99.0.0 --target windows-x86_64 \
  --key "$here/tests/keys/update.key" --base-url "$patch" --notes "test release" >/dev/null
log() { curl -s --cacert "$(field ca)" "$patch/_control/log"; }
OMBRAX_PATCH_BASE_URL="$patch" OMBRAX_CA_FILE="$(winepath -w "$(field ca)")" wine "$exe" self-update \
  >"$work/out" 2>&1 || fail "self-update: $(cat "$work/out")"
for _ in $(seq 1 600); do [ -f "$dir/ombrax.exe" ] && command_of | grep -q "$handler" && break; sleep 0.1; done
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
