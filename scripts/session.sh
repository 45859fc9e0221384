#!/usr/bin/env bash
# Runs a command inside a desktop-like session: a D-Bus session bus, an unlocked Secret Service
# (gnome-keyring) and an X display (Xvfb when none is present).
#   scripts/session.sh COMMAND [ARGS...]
# OMBRAX_KEYRING_DIR keeps the keyring somewhere other than a throw-away folder.
set -euo pipefail

if [ -z "${OMBRAX_IN_SESSION:-}" ]; then
  export OMBRAX_IN_SESSION=1
  if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] || [ -n "${CI:-}" ]; then
    exec dbus-run-session -- "$0" "$@"
  fi
fi

cleanup=()
trap 'for p in "${cleanup[@]:-}"; do [ -n "$p" ] && kill "$p" 2>/dev/null || true; done' EXIT

if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 90 140); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
    cleanup+=($!)
    export DISPLAY=":$n"
    for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.05; done
    break
  done
fi

# A keyring of our own, unlocked with an empty password, so the Secret Service answers without a
# prompt. Its control socket lives beside it rather than under $HOME, which may be missing or
# read-only on a build machine.
keyring_home="${OMBRAX_KEYRING_DIR:-$(mktemp -d /tmp/ombrax-keyring-XXXXXX)}"
mkdir -p "$keyring_home/keyrings" "$keyring_home/run"
chmod 700 "$keyring_home" "$keyring_home/run"
keyring_log="$keyring_home/daemon.log"

secrets_owned() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'
}

if ! secrets_owned; then
  # One daemon only: it unlocks the login keyring from stdin, then claims its bus name. No client
  # may call before that, or D-Bus would start a second, locked daemon that wants a prompt.
  env_lines="$(printf '\n' | XDG_DATA_HOME="$keyring_home" XDG_RUNTIME_DIR="$keyring_home/run" \
    gnome-keyring-daemon --unlock --components=secrets 2>>"$keyring_log")" || true
  eval "$(printf '%s\n' "$env_lines" | grep '^GNOME_KEYRING_CONTROL=' || true)"
  export GNOME_KEYRING_CONTROL="${GNOME_KEYRING_CONTROL:-}"
  for _ in $(seq 1 200); do secrets_owned && break; sleep 0.05; done
fi

stored=""
for _ in $(seq 1 100); do
  if printf 'x' | secret-tool store --label=probe ombrax-session-probe 1 2>>"$keyring_log"; then
    secret-tool clear ombrax-session-probe 1 2>/dev/null || true
    stored=1
    break
  fi
  sleep 0.1
done
if [ -z "$stored" ]; then
  echo "session.sh: the Secret Service does not store secrets; gnome-keyring said:" >&2
  cat "$keyring_log" >&2 || true
  exit 1
fi

# Software rendering: Xvfb has no GPU.
export WEBKIT_DISABLE_COMPOSITING_MODE=1
export LIBGL_ALWAYS_SOFTWARE=1

"$@"
