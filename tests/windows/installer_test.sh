#!/usr/bin/env bash
# The Windows installer under Wine: installs ombrax.exe for the user, registers ombrax: for the user,
# and its uninstaller takes both away again.   installer_test.sh OMBRAX-SETUP.EXE
set -euo pipefail
setup="$1"
fail() { echo "FAIL: $*" >&2; exit 1; }
local_dir="$(wine cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r')"
dir="$(winepath -u "$local_dir\\Programs\\OMBRAX Launcher")"
command_of() { wine reg query 'HKCU\Software\Classes\ombrax\shell\open\command' /ve 2>/dev/null | tr -d '\r' || true; }

wine "$setup" /S
[ -f "$dir/ombrax.exe" ] || fail "ombrax.exe not installed in $dir"
command_of | grep -qF "$local_dir\\Programs\\OMBRAX Launcher\\ombrax.exe\" \"%1\"" || fail "scheme: $(command_of)"
[ "$(wine "$dir/ombrax.exe" version 2>/dev/null | tr -d '\r')" != "" ] || fail "installed ombrax.exe does not run"

# The uninstaller copies itself away and returns at once; wait for it to finish its work.
wine "$dir/uninstall.exe" /S
for _ in $(seq 1 300); do [ ! -e "$dir" ] && break; sleep 0.1; done
[ ! -e "$dir" ] || fail "install folder left behind: $(ls "$dir")"
command_of | grep -q ombrax.exe && fail "scheme left behind"
exit 0
