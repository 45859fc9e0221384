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

# A keyring of our own, unlocked with an empty password, so the Secret Service answers without a prompt.
keyring_home="${OMBRAX_KEYRING_DIR:-$(mktemp -d /tmp/ombrax-keyring-XXXXXX)}"
mkdir -p "$keyring_home/keyrings"
if ! pgrep -u "$(id -u)" -f "gnome-keyring-daemon.*$keyring_home" >/dev/null 2>&1; then
  eval "$(printf '\n' | XDG_DATA_HOME="$keyring_home" gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
  eval "$(XDG_DATA_HOME="$keyring_home" gnome-keyring-daemon --start --components=secrets 2>/dev/null)" || true
fi
export GNOME_KEYRING_CONTROL="${GNOME_KEYRING_CONTROL:-}"
# The daemon claims its bus name asynchronously; until it has, a client would get another daemon
# started on demand, without the unlocked keyring. Wait until a secret can really be stored.
for _ in $(seq 1 100); do
  if printf 'x' | secret-tool store --label=probe ombrax-session-probe 1 2>/dev/null; then
    secret-tool clear ombrax-session-probe 1 2>/dev/null || true
    break
  fi
  sleep 0.1
done

# Software rendering: Xvfb has no GPU.
export WEBKIT_DISABLE_COMPOSITING_MODE=1
export LIBGL_ALWAYS_SOFTWARE=1

"$@"
