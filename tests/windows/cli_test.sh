#!/usr/bin/env bash
# ombrax.exe under Wine against the development servers: install a release with Korean names, status,
# a manifest whose names differ only in letter case, links in the game folder never followed by an
# update or an uninstall, the account without a sign-in, then `ombrax login` through the browser with
# the returning link handed over by a second start, the account and friends signed in, and a Windows
# game launched, seen running and stopped.
#   cli_test.sh OMBRAX.EXE LINUX-OMBRAX-PUBLISH WINDOWS-DEMO-GAME.EXE
#   (WINEPREFIX set up by scripts/test-windows.sh)
exe="$1"
publisher="$2"
demo_game="$3"
source "$(dirname "${BASH_SOURCE[0]}")/common.sh" wincli
at_exit+=("wine reg delete 'HKCU\\Software\\Wine\\WineBrowser' /v Browsers /f >/dev/null 2>&1")
start_devserver

export OMBRAX_PATCH_BASE_URL="https://127.0.0.1:$(field patch)"
export OMBRAX_ACCOUNT_API_URL="https://127.0.0.1:$(field account)"
export OMBRAX_SIGNIN_URL="$OMBRAX_ACCOUNT_API_URL/signin" OMBRAX_WEB_ORIGIN="$OMBRAX_ACCOUNT_API_URL"
OMBRAX_CA_FILE="$(winepath -w "$(field ca)")"
export OMBRAX_CA_FILE
# Wine sets LOCALAPPDATA from its own prefix (one per test run), whatever the caller's environment says.
local_dir="$(wine cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r')"
game="$(winepath -u "$local_dir\\Programs\\OMBRAX\\DuskMarch")"
rm -rf "$game"
# A failure names its exit code: a crash under Wine prints nothing else.
win() {
  wine "$exe" "$@"
  local rc=$?
  [ "$rc" -eq 0 ] || echo "(exit code $rc)" >&2
  return "$rc"
}

release() {  # release VERSION DIR
  "$publisher" release "$2" "$work/publish" --game duskmarch --version "$1" \
    --key "$here/tests/keys/game_private.pem" >/dev/null
}

echo "== the game list"
win games >"$work/out" 2>&1 || fail "games: $(cat "$work/out")"
grep -q '^duskmarch' "$work/out" || fail "games: $(cat "$work/out")"

echo "== install a release with Korean names"
mkdir -p "$work/v1/데이터"
printf 'game' >"$work/v1/GlaiveRun.exe"
printf '한글 내용' >"$work/v1/데이터/한글파일.pak"
release 1.0.0 "$work/v1"
win install duskmarch >"$work/out" 2>&1 || fail "install: $(cat "$work/out")"
[ "$(cat "$game/데이터/한글파일.pak")" = "한글 내용" ] || fail "Korean file not installed: $(ls -R "$game")"
[ "$(cat "$game/version.txt")" = "1.0.0" ] || fail "version.txt"

echo "== status"
win status duskmarch >"$work/out" 2>&1 || fail "status: $(cat "$work/out")"
grep -q '(ready)' "$work/out" || fail "status not ready: $(cat "$work/out")"
grep -q 'DuskMarch' "$work/out" || fail "status folder: $(cat "$work/out")"

echo "== a manifest whose names differ only in case is refused"
# ombrax-publish refuses to make such a release: its manifest is renamed and signed again by hand.
mkdir -p "$work/v2/Data" "$work/v2/data"
printf 'game 2' >"$work/v2/GlaiveRun.exe"
printf 'one' >"$work/v2/Data/a.txt"
printf 'two' >"$work/v2/data/b.txt"
release 1.0.1 "$work/v2"
v2="$work/publish/duskmarch/1.0.1"
sed -i 's|"data/b.txt"|"data/A.txt"|' "$v2/manifest.json"
openssl dgst -sha256 -sign "$here/tests/keys/game_private.pem" "$v2/manifest.json" | base64 -w0 >"$v2/manifest.sig"
if win install duskmarch >"$work/out" 2>&1; then fail "case-clashing manifest installed"; fi
grep -q '같은 파일이 두 번' "$work/out" || fail "case clash message: $(cat "$work/out")"
[ "$(cat "$game/version.txt")" = "1.0.0" ] || fail "version changed by a refused manifest"

echo "== repair, uninstall"
rm -rf "$work/publish/duskmarch/1.0.1"
release 1.0.2 "$work/v1"
win repair duskmarch >"$work/out" 2>&1 || fail "repair: $(cat "$work/out")"
[ "$(cat "$game/version.txt")" = "1.0.2" ] || fail "repair version"
win uninstall duskmarch >"$work/out" 2>&1 || fail "uninstall: $(cat "$work/out")"
[ ! -e "$game" ] || fail "install folder left behind"

echo "== links in the game folder: an update and an uninstall never touch what they point to"
win install duskmarch >"$work/out" 2>&1 || fail "install: $(cat "$work/out")"
# Saves kept in a folder of the player's own and a read-only settings file kept elsewhere, linked
# into the game folder in place of a game file and beside them.
mkdir -p "$work/saves"
printf 'save' >"$work/saves/slot1.sav"
printf 'mine' >"$work/settings.ini"
chmod a-w "$work/settings.ini"
ln -s "$work/saves" "$game/Saves"
rm "$game/데이터/한글파일.pak"
ln -s "$work/settings.ini" "$game/데이터/한글파일.pak"
outside_intact() {
  [ "$(cat "$work/saves/slot1.sav" 2>/dev/null)" = save ] && [ "$(cat "$work/settings.ini" 2>/dev/null)" = mine ] &&
    [ "$(stat -c %A "$work/settings.ini")" = -r--r--r-- ]
}
outside_intact || fail "links not set up: $(ls -la "$work" "$work/saves")"
# The update replaces the linked file: on Windows the link goes and the new file takes its place;
# Wine offers no call that removes a link to a file without what it points to, so there it stops.
win repair duskmarch >"$work/out" 2>&1 || true
outside_intact || fail "the update changed what a link points to: $(cat "$work/out"; ls -la "$work" "$work/saves")"
win uninstall duskmarch >"$work/out" 2>&1 || true
outside_intact || fail "uninstall changed what a link points to: $(cat "$work/out"; ls -la "$work" "$work/saves")"
# Whatever the stopped removal left beside the install root never stops the next uninstall.
rm -f "$game/데이터/한글파일.pak" "$game/Saves"
win install duskmarch >"$work/out" 2>&1 || fail "install after a stopped uninstall: $(cat "$work/out")"
win uninstall duskmarch >"$work/out" 2>&1 || fail "uninstall after a stopped one: $(cat "$work/out")"
[ ! -e "$game" ] || fail "install folder left behind"
outside_intact || fail "what the links pointed to changed"
rm -rf "$(dirname "$game")"/.DuskMarch.removing*

echo "== account without a sign-in"
win logout >/dev/null 2>&1 || fail "logout"
win account >"$work/out" 2>&1 || fail "account: $(cat "$work/out")"
grep -q '로그아웃 상태' "$work/out" || fail "account: $(cat "$work/out")"
win version >"$work/out" 2>&1 || fail "version: $(cat "$work/out")"

echo "== ombrax login: the browser signs in, the returning link reaches the waiting login"
# Wine hands https links to the programs named here. The stand-in browser signs in on the development
# server's page and opens the returning ombrax:// link with the command the scheme is registered with
# (ombrax.exe "%1"), which hands it over to the waiting `ombrax login`.
cat >"$work/browser.sh" <<BROWSER
#!/bin/sh
exec env OMBRAX_CA_FILE="$(field ca)" OMBRAX_E2E_BROWSER_LOG="$work/browser.log" \
  OMBRAX_E2E_BROWSER_OPEN="$(command -v wine) $exe" python3 "$here/tests/e2e/fake_browser.py" "\$1"
BROWSER
chmod +x "$work/browser.sh"
wine reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers /t REG_SZ /d "$work/browser.sh" /f >/dev/null 2>&1
timeout 180 wine "$exe" login >"$work/out" 2>"$work/err" ||
  fail "login: $(cat "$work/out" "$work/err"; cat "$work/browser.log" 2>/dev/null)"
grep -q '플레이어#1234' "$work/out" || fail "login printed: $(cat "$work/out" "$work/err")"
grep -q '"link": "ombrax://login?' "$work/browser.log" || fail "browser: $(cat "$work/browser.log")"
win account >"$work/out" 2>&1 || fail "account: $(cat "$work/out")"
grep -q '플레이어#1234' "$work/out" || fail "account after login: $(cat "$work/out")"

echo "== friends"
win friends >"$work/out" 2>&1 || fail "friends: $(cat "$work/out")"
grep -q '별빛#2001' "$work/out" || fail "friends list: $(cat "$work/out")"
grep -q '새벽#6001' "$work/out" || fail "friend request: $(cat "$work/out")"

echo "== launch a Windows game, see it running, stop it"
mkdir -p "$work/v3"
cp "$demo_game" "$work/v3/GlaiveRun.exe"
release 1.0.3 "$work/v3"
win install duskmarch >"$work/out" 2>&1 || fail "install the game: $(cat "$work/out")"
OMBRAX_DEMO_GAME_LOG="$work/game.log" win launch duskmarch >"$work/out" 2>&1 || fail "launch: $(cat "$work/out")"
for _ in $(seq 1 300); do [ -s "$work/game.log" ] && break; sleep 0.1; done
grep -q '"windows":true' "$work/game.log" || fail "the game did not start: $(cat "$work/game.log" 2>/dev/null)"
# The running game is seen in the process table: uninstall refuses while it runs.
if win uninstall duskmarch >"$work/out" 2>&1; then fail "uninstalled while the game runs"; fi
grep -q '게임이 실행 중인지 확인' "$work/out" || fail "uninstall while the game runs: $(cat "$work/out")"
win stop duskmarch >"$work/out" 2>&1 || fail "stop: $(cat "$work/out")"
grep -q '게임을 껐어요' "$work/out" || fail "stop said: $(cat "$work/out")"
for _ in $(seq 1 50); do
  win uninstall duskmarch >"$work/out" 2>&1 && break
  sleep 0.2
done
[ ! -e "$game" ] || fail "uninstall after stop: $(cat "$work/out")"
win logout >/dev/null 2>&1 || fail "logout"
