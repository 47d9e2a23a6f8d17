#!/usr/bin/env python3
"""Feeds damaged media files to a sanitizer build of the embedded player.

The inputs are made the way scripts/fuzz-convert.py makes them (the same
fixture seeds and mutator, one fixed seed). Each input is played once by
pivora-player-fuzz in a process of its own: open, play a second, seek to
the middle, play on a little, stop. Afterwards the script prints

  - reports: a sanitizer report, or a death by signal;
  - hangs: runs that did not end within --timeout seconds;
  - slow stops: stops that took longer than the player's bound;
  - how many inputs opened and how many were refused.

Inputs that crashed, hung or stopped slowly are kept in --keep with the
report beside them. The machine is shared: run it with low priority, e.g.

  nice -n 10 scripts/fuzz-player.py --count 1000 --budget 3600

after `cmake -S . -B build-asan -DPIVORA_ASAN=ON && cmake --build build-asan
--target pivora-player-fuzz` and a normal build (for pivora-fixture).
"""

import argparse
import collections
import importlib.util
import os
import random
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

_spec = importlib.util.spec_from_file_location("fuzz_convert", os.path.join(HERE, "fuzz-convert.py"))
fuzz = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(fuzz)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    fuzz.add_common_arguments(ap, ROOT, 3600)
    ap.add_argument("--player", default=os.path.join(ROOT, "build-asan", "pivora-player-fuzz"))
    ap.add_argument("--keep", default=os.path.join(ROOT, "build-asan", "player-fuzz-findings"),
                    help="folder for the inputs that crashed, hung or stopped slowly")
    args = ap.parse_args()

    rng = random.Random(args.seed)
    work = tempfile.mkdtemp(prefix="pivora-player-fuzz-")
    os.makedirs(args.keep, exist_ok=True)
    try:
        seeds = fuzz.make_seeds(args.fixture_tool, work)
        outcomes = collections.Counter()
        reports, hangs, slow = [], [], []
        started = time.monotonic()
        done = 0
        for name, path in fuzz.mutated_inputs(args, seeds, rng, work, started):
            rc, hung, out, err, took = fuzz.run_command([args.player, path], args.timeout)
            done += 1
            report = fuzz.sanitizer_report(err)
            if hung:
                hangs.append(name)
            elif report or (rc is not None and rc < 0):
                reports.append((name, report or "signal %d" % -rc))
            elif rc == 3:
                slow.append((name, out.strip()))
            else:
                outcomes["opened" if out.startswith("opened") else "refused"] += 1
            if hung or report or rc != 0:
                shutil.copy(path, os.path.join(args.keep, name))
                with open(os.path.join(args.keep, name + ".log"), "w") as f:
                    f.write(out + err)
            os.remove(path)
            if done % 100 == 0:
                print("%d inputs, %.0f s, %d reports, %d hangs, %d slow stops" %
                      (done, time.monotonic() - started, len(reports), len(hangs), len(slow)), flush=True)

        print("inputs: %d in %.0f s (seed %d): %d opened, %d refused" %
              (done, time.monotonic() - started, args.seed, outcomes["opened"], outcomes["refused"]))
        print("reports: %d" % len(reports))
        for name, what in reports:
            print("  %s: %s" % (name, what))
        print("hangs: %d" % len(hangs))
        for name in hangs:
            print("  " + name)
        print("slow stops: %d" % len(slow))
        for name, what in slow:
            print("  %s: %s" % (name, what))
        if reports or hangs or slow:
            print("kept in " + args.keep)
        return 1 if reports or hangs or slow else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
