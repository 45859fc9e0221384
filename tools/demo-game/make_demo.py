#!/usr/bin/env python3
"""Lays out a demo build of the catalogued game: the stand-in executable named as the catalogue's exe,
plus a few data files of deterministic pseudo-random bytes so downloads take visible time.

    make_demo.py --exe PATH --out DIR --version V [--megabytes N]
"""
import argparse
import os
import random
import shutil


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--version", required=True)
    ap.add_argument("--megabytes", type=int, default=48)
    args = ap.parse_args()

    if os.path.isdir(args.out):
        shutil.rmtree(args.out)
    os.makedirs(os.path.join(args.out, "data", "audio"))
    shutil.copy2(args.exe, os.path.join(args.out, "GlaiveRun.exe"))
    os.chmod(os.path.join(args.out, "GlaiveRun.exe"), 0o755)

    rng = random.Random("duskmarch-" + args.version)
    total = args.megabytes * 1024 * 1024
    sizes = [total // 2, total // 4, total // 8, total - total // 2 - total // 4 - total // 8]
    names = ["data/world.pak", "data/textures.pak", "data/audio/music.bank", "data/audio/voices.bank"]
    for name, size in zip(names, sizes):
        with open(os.path.join(args.out, name), "wb") as f:
            left = size
            while left > 0:
                n = min(left, 1 << 20)
                f.write(rng.randbytes(n))
                left -= n
    with open(os.path.join(args.out, "data", "settings.ini"), "w", encoding="utf-8") as f:
        f.write("[game]\nversion=%s\nlanguage=ko\n" % args.version)


if __name__ == "__main__":
    main()
