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


def run_player(player, path, timeout):
    import signal
    import subprocess
    env = dict(os.environ)
    env.setdefault("ASAN_OPTIONS", "detect_leaks=0:exitcode=99:abort_on_error=0")
    env.setdefault("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1:exitcode=98")
    env.setdefault("SDL_VIDEODRIVER", "dummy")
    env.setdefault("SDL_AUDIODRIVER", "dummy")
    env.setdefault("QT_QPA_PLATFORM", "offscreen")
    started = time.monotonic()
    proc = subprocess.Popen([player, path], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                            start_new_session=True)
    try:
        out, err = proc.communicate(timeout=timeout)
        hung = False
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        out, err = proc.communicate()
        hung = True
    return proc.returncode, hung, out.decode(errors="replace"), err.decode(errors="replace"), \
        time.monotonic() - started


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--count", type=int, default=1000, help="inputs to run")
    ap.add_argument("--budget", type=float, default=3600, help="seconds for the whole run")
    ap.add_argument("--seed", type=int, default=20240611)
    ap.add_argument("--timeout", type=float, default=30, help="seconds before a run counts as hung")
    ap.add_argument("--player", default=os.path.join(ROOT, "build-asan", "pivora-player-fuzz"))
    ap.add_argument("--fixture-tool", default=os.path.join(ROOT, "build", "pivora-fixture"))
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
        for n in range(args.count):
            if time.monotonic() - started > args.budget:
                break
            kind, data = seeds[rng.randrange(len(seeds))]
            name = "in%05d.%s" % (n, kind)
            path = os.path.join(work, name)
            with open(path, "wb") as f:
                f.write(fuzz.mutate(data, rng))
            rc, hung, out, err, took = run_player(args.player, path, args.timeout)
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
