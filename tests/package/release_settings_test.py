#!/usr/bin/env python3
"""A release build (OMBRAX_DEV_OVERRIDES=OFF) refuses development values at configure time, naming
the setting; packaging a development build is refused."""
import argparse
import glob
import os
import shutil
import subprocess
import sys

from keys import make_keys, release_settings


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--source", required=True)
    p.add_argument("--dev-build", required=True)
    p.add_argument("--publisher", required=True)
    p.add_argument("--work", required=True)
    a = p.parse_args()
    failures = []
    os.makedirs(a.work, exist_ok=True)

    def test_key(name):
        with open(os.path.join(a.source, "tests", "keys", name)) as f:
            return f.read().strip()

    game, update = make_keys(a.publisher, os.path.join(a.work, "keys"))
    good = release_settings(game, update)
    cases = [
        ("the test game key", {"OMBRAX_GAME_PUBLIC_KEY": test_key("game_public_key.txt")}, "OMBRAX_GAME_PUBLIC_KEY"),
        ("the test update key", {"OMBRAX_UPDATE_PUBLIC_KEY": test_key("update_public_key.txt")},
         "OMBRAX_UPDATE_PUBLIC_KEY"),
        ("no update key", {"OMBRAX_UPDATE_PUBLIC_KEY": ""}, "OMBRAX_UPDATE_PUBLIC_KEY"),
        ("a plain-http patch server", {"OMBRAX_PATCH_BASE_URL": "http://patch.ombrax.invalid"}, "OMBRAX_PATCH_BASE_URL"),
        ("a plain-http account API", {"OMBRAX_ACCOUNT_API_URL": "http://api.ombrax.invalid"}, "OMBRAX_ACCOUNT_API_URL"),
        ("a sign-in page without a host", {"OMBRAX_SIGNIN_URL": "https:///signin"}, "OMBRAX_SIGNIN_URL"),
        ("a web origin of another scheme", {"OMBRAX_WEB_ORIGIN": "ftp://www.ombrax.invalid"}, "OMBRAX_WEB_ORIGIN"),
        ("an extra CA file", {"OMBRAX_CA_FILE": "/tmp/ca.pem"}, "OMBRAX_CA_FILE"),
    ]
    build = os.path.join(a.work, "configure")
    for name, change, setting in cases:
        settings = dict(good, **change)
        args = ["cmake", "-S", a.source, "-B", build, "-G", "Ninja", "-DOMBRAX_FUZZ=OFF"]
        args += [f"-D{k}={v}" for k, v in settings.items()]
        out = subprocess.run(args, capture_output=True, text=True)
        if out.returncode == 0:
            failures.append(f"{name}: the release configuration was accepted")
        elif f"{setting}:" not in out.stderr:
            failures.append(f"{name}: the error does not name {setting}:\n{out.stderr[-2000:]}")

    # A development build is never packaged, through cpack or the package target.
    out_dir = os.path.join(a.work, "packages")
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    for args in (["cpack", "--config", os.path.join(a.dev_build, "CPackConfig.cmake"), "-B", out_dir],
                 ["cpack", "--config", os.path.join(a.dev_build, "CPackSourceConfig.cmake"), "-B", out_dir]):
        out = subprocess.run(args, capture_output=True, text=True, cwd=a.work)
        if out.returncode == 0 or "OMBRAX_DEV_OVERRIDES=ON" not in out.stdout + out.stderr:
            failures.append(f"{' '.join(args[:2])} did not refuse the development build:\n{out.stdout[-1500:]}"
                            f"{out.stderr[-1500:]}")
    made = glob.glob(os.path.join(out_dir, "**", "*.deb"), recursive=True) + \
        glob.glob(os.path.join(out_dir, "**", "*.tar.*"), recursive=True)
    if made:
        failures.append(f"packages were made: {made}")

    for f in failures:
        print("FAIL:", f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
