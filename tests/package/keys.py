"""Throw-away deployment keys for release builds under test: never the ones in tests/keys."""
import base64
import os
import shutil
import subprocess


def make_keys(publisher, folder):
    """Returns (game public key, update public key) in their configured forms; the private halves
    stay in `folder`."""
    shutil.rmtree(folder, ignore_errors=True)  # fresh keys for every run
    os.makedirs(folder)
    game = subprocess.run([publisher, "keygen", os.path.join(folder, "game")], capture_output=True, text=True)
    if game.returncode != 0:
        raise RuntimeError("ombrax-publish keygen failed: " + game.stderr)
    pub, key = os.path.join(folder, "update.pub"), os.path.join(folder, "update.key")
    made = subprocess.run(["minisign", "-G", "-W", "-p", pub, "-s", key], capture_output=True, text=True,
                          stdin=subprocess.DEVNULL)
    if made.returncode != 0:
        raise RuntimeError("minisign -G failed: " + made.stderr)
    with open(pub, "rb") as f:
        update = base64.b64encode(f.read()).decode()
    return game.stdout.strip(), update


def release_settings(game_key, update_key):
    """A complete release configuration: https endpoints that resolve nowhere, the given keys."""
    return {
        "OMBRAX_DEV_OVERRIDES": "OFF",
        "OMBRAX_PATCH_BASE_URL": "https://patch.ombrax.invalid",
        "OMBRAX_ACCOUNT_API_URL": "https://api.ombrax.invalid",
        "OMBRAX_SIGNIN_URL": "https://www.ombrax.invalid/signin",
        "OMBRAX_WEB_ORIGIN": "https://www.ombrax.invalid",
        "OMBRAX_GAME_PUBLIC_KEY": game_key,
        "OMBRAX_UPDATE_PUBLIC_KEY": update_key,
        "OMBRAX_CA_FILE": "",
    }
