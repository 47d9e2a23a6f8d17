#!/usr/bin/env python3
"""Feeds damaged media files to a sanitizer build of pivora-convert.

The inputs are small files made by pivora-fixture (MP4, MOV, AVI, MKV, WAV,
MP3), damaged by our own mutator: bit flips, byte and header-field
overwrites, truncations, and cut or repeated blocks. One fixed seed makes
the same inputs every time. Each input is converted once into a fresh
output folder; afterwards the script prints

  - crashes: a sanitizer report, or a death by signal;
  - hangs: runs that did not end within --timeout seconds;
  - the exit-status counts;
  - outputs left after failures (any file, a hidden ".part" too), and
    runs that reported success without leaving exactly one file;
  - successes whose output does not play: pivora-readback opens it with
    the program's probe and decodes every stream to its end; and outputs
    that last far longer than any input can (the seeds last a second);
  - on every --compare-every'th success, the split run's output against a
    single-stage run's (PIVORA_PIPELINE=0) and against a second split
    run's, byte for byte.

Inputs that crashed or hung are kept in --keep with the report beside them.
The machine is shared: run it with low priority, e.g.

  nice -n 10 scripts/fuzz-convert.py --count 5000 --budget 3600

after `cmake -S . -B build-asan -DPIVORA_ASAN=ON && cmake --build build-asan
--target pivora-convert` and a normal build (for pivora-fixture and
pivora-readback).
"""

import argparse
import collections
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# (kind, extra fixture arguments): short and small, so that a run takes a
# fraction of a second even under the sanitizers.
SEEDS = [
    ("mp4", []),
    ("mov", []),
    ("avi", []),
    ("mkv", []),
    ("mkv", ["--channels", "6", "--rate", "48000"]),
    ("avi", ["--no-audio"]),
    ("mp4", ["--fps", "30000/1001", "--rate", "22050", "--channels", "1"]),
    ("wav", ["--rate", "8000", "--channels", "1"]),
    ("wav", ["--rate", "48000", "--channels", "2"]),
    ("mp3", []),
]

INTERESTING32 = [0, 1, 2, 0x7F, 0x80, 0xFF, 0x100, 0x7FFF, 0x8000, 0xFFFF, 0x10000,
                 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF]


def make_seeds(fixture_tool, folder):
    seeds = []
    for i, (kind, extra) in enumerate(SEEDS):
        path = os.path.join(folder, "seed%02d.%s" % (i, kind))
        args = [fixture_tool, "--kind", kind, "--out", path, "--duration", "1",
                "--width", "64", "--height", "48"] + extra
        subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
        with open(path, "rb") as f:
            seeds.append((kind, f.read()))
    return seeds


def mutate(data, rng):
    """One to three damages of the given bytes."""
    data = bytearray(data)
    for _ in range(rng.randint(1, 3)):
        if not data:
            break
        op = rng.randrange(7)
        # Headers hold most of what matters: favour the first kilobyte.
        head = min(len(data), 1024)
        pos = rng.randrange(head) if rng.random() < 0.6 else rng.randrange(len(data))
        if op == 0:  # bit flips
            for _ in range(rng.randint(1, 8)):
                p = rng.randrange(len(data))
                data[p] ^= 1 << rng.randrange(8)
        elif op == 1:  # one byte
            data[pos] = rng.choice([0, 1, 0x7F, 0x80, 0xFF, rng.randrange(256)])
        elif op == 2:  # a 16- or 32-bit field, either byte order
            width = rng.choice([2, 4])
            value = rng.choice(INTERESTING32 + [rng.getrandbits(32)]) & ((1 << (8 * width)) - 1)
            order = rng.choice(["little", "big"])
            data[pos:pos + width] = value.to_bytes(width, order)
        elif op == 3:  # truncation
            del data[rng.randrange(1, len(data) + 1):]
        elif op == 4:  # a block cut out
            end = min(len(data), pos + rng.randint(1, 4096))
            del data[pos:end]
        elif op == 5:  # a block repeated
            end = min(len(data), pos + rng.randint(1, 4096))
            data[pos:pos] = data[pos:end]
        else:  # random bytes over a stretch
            n = rng.randint(1, 64)
            data[pos:pos + n] = bytes(rng.randrange(256) for _ in range(n))
    return bytes(data)


def mutated_inputs(args, seeds, rng, work, started):
    """Writes one damaged input after another into work, as (name, path),
    until --count inputs are made or --budget seconds have passed."""
    for n in range(args.count):
        if time.monotonic() - started > args.budget:
            return
        kind, data = seeds[rng.randrange(len(seeds))]
        name = "in%05d.%s" % (n, kind)
        path = os.path.join(work, name)
        with open(path, "wb") as f:
            f.write(mutate(data, rng))
        yield name, path


def sanitizer_report(stderr):
    for marker in ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                   "AddressSanitizer:DEADLYSIGNAL"):
        i = stderr.find(marker)
        if i >= 0:
            return stderr[i:].splitlines()[0]
    return None


# No output of a one-second seed may last longer than this (seconds): a
# damaged header that stretches the time line must not stretch the output.
LONGEST_OUTPUT = 15.0


def keep(folder, path, name, why):
    """Keeps an input that gave a bad output, with the reason beside it."""
    shutil.copy(path, os.path.join(folder, name))
    with open(os.path.join(folder, name + ".why"), "w") as f:
        f.write(why + "\n")


def run_one(converter, path, out_dir, timeout, extra_env=None):
    return run_command([converter, "-q", "-o", out_dir, path], timeout, extra_env)


def read_back(tool, path, timeout):
    """None when the output plays and lasts no longer than LONGEST_OUTPUT,
    else what is wrong with it."""
    rc, hung, out, _, _ = run_command([tool, path], timeout)
    if hung:
        return "read-back hung"
    last = out.strip().splitlines()[-1] if out.strip() else "read-back status %s" % rc
    if rc != 0:
        return last
    seconds = float(last.split()[1])
    if seconds > LONGEST_OUTPUT:
        return "lasts %.0f s" % seconds
    return None


def converted_bytes(converter, path, out_dir, timeout, extra_env=None):
    """The output of one more run into a fresh folder; None when it failed."""
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    rc, hung, _, _, _ = run_one(converter, path, out_dir, timeout, extra_env)
    left = os.listdir(out_dir)
    if hung or rc != 0 or len(left) != 1:
        return None
    with open(os.path.join(out_dir, left[0]), "rb") as f:
        return f.read()


def compare_split_run(args, path, split_output, out_dir):
    """What differs between the split run's output and a single-stage and
    a second split run of the same input: a list of words."""
    differences = []
    single = converted_bytes(args.converter, path, out_dir, args.timeout, {"PIVORA_PIPELINE": "0"})
    if single != split_output:
        differences.append("single-stage")
    again = converted_bytes(args.converter, path, out_dir, args.timeout)
    if again != split_output:
        differences.append("second split run")
    return differences


def run_command(argv, timeout, extra_env=None):
    """Runs a sanitizer build's program: (status, hung, stdout, stderr, seconds)."""
    env = dict(os.environ)
    env.update(extra_env or {})
    env.setdefault("ASAN_OPTIONS", "detect_leaks=0:exitcode=99:abort_on_error=0")
    env.setdefault("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1:exitcode=98")
    env.setdefault("QT_QPA_PLATFORM", "offscreen")
    env.setdefault("SDL_VIDEODRIVER", "dummy")
    env.setdefault("SDL_AUDIODRIVER", "dummy")
    started = time.monotonic()
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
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


def add_common_arguments(ap, root, budget):
    """The options every fuzz driver script takes."""
    ap.add_argument("--count", type=int, default=1000, help="inputs to run")
    ap.add_argument("--budget", type=float, default=budget, help="seconds for the whole run")
    ap.add_argument("--seed", type=int, default=20240611)
    ap.add_argument("--timeout", type=float, default=30, help="seconds before a run counts as hung")
    ap.add_argument("--fixture-tool", default=os.path.join(root, "build", "pivora-fixture"))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(here)
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    add_common_arguments(ap, root, 600)
    ap.add_argument("--converter", default=os.path.join(root, "build-asan", "pivora-convert"))
    ap.add_argument("--keep", default=os.path.join(root, "build-asan", "fuzz-findings"),
                    help="folder for the inputs that crashed, hung or gave a bad output")
    ap.add_argument("--readback", default=os.path.join(root, "build", "pivora-readback"))
    ap.add_argument("--compare-every", type=int, default=5,
                    help="compare the split run with the single-stage run on every Nth success (0: never)")
    args = ap.parse_args()

    rng = random.Random(args.seed)
    work = tempfile.mkdtemp(prefix="pivora-fuzz-")
    os.makedirs(args.keep, exist_ok=True)
    try:
        seeds = make_seeds(args.fixture_tool, work)
        statuses = collections.Counter()
        crashes, hangs, leftovers, hollow, unplayable, unequal = [], [], [], [], [], []
        successes = compared = 0
        slowest = (0.0, "")
        started = time.monotonic()
        done = 0
        for name, path in mutated_inputs(args, seeds, rng, work, started):
            out_dir = os.path.join(work, "out")
            shutil.rmtree(out_dir, ignore_errors=True)
            os.makedirs(out_dir)
            rc, hung, out, err, took = run_one(args.converter, path, out_dir, args.timeout)
            done += 1
            if took > slowest[0]:
                slowest = (took, name)
            report = sanitizer_report(err)
            left = sorted(os.listdir(out_dir))
            if hung:
                statuses["hang"] += 1
                hangs.append(name)
            else:
                statuses[rc] += 1
            if report or (rc is not None and rc < 0 and not hung):
                crashes.append((name, report or "signal %d" % -rc))
            if hung or report or (rc is not None and rc < 0):
                shutil.copy(path, os.path.join(args.keep, name))
                with open(os.path.join(args.keep, name + ".log"), "w") as f:
                    f.write(err)
            if rc != 0 and left:
                leftovers.append((name, rc, left))
            if rc == 0 and (len(left) != 1 or left[0].startswith(".")):
                hollow.append((name, left))
            elif rc == 0:
                successes += 1
                output = os.path.join(out_dir, left[0])
                fault = read_back(args.readback, output, args.timeout)
                if fault:
                    unplayable.append((name, fault))
                    keep(args.keep, path, name, fault)
                if args.compare_every and successes % args.compare_every == 0:
                    with open(output, "rb") as f:
                        split_output = f.read()
                    compared += 1
                    differences = compare_split_run(args, path, split_output, os.path.join(work, "again"))
                    if differences:
                        unequal.append((name, differences))
                        keep(args.keep, path, name, "differs from " + ", ".join(differences))
            os.remove(path)
            if done % 250 == 0:
                print("%d inputs, %.0f s, %d crashes, %d hangs" %
                      (done, time.monotonic() - started, len(crashes), len(hangs)), flush=True)

        print("inputs: %d in %.0f s (seed %d); slowest run %.1f s (%s)" %
              (done, time.monotonic() - started, args.seed, slowest[0], slowest[1]))
        print("exit statuses: " + ", ".join("%s: %d" % (k, v) for k, v in
                                              sorted(statuses.items(), key=lambda kv: str(kv[0]))))
        print("crashes: %d" % len(crashes))
        for name, what in crashes:
            print("  %s: %s" % (name, what))
        print("hangs: %d" % len(hangs))
        for name in hangs:
            print("  " + name)
        print("outputs left after failures: %d" % len(leftovers))
        for name, rc, left in leftovers:
            print("  %s (exit %s): %s" % (name, rc, " ".join(left)))
        print("successes without exactly one output: %d" % len(hollow))
        for name, left in hollow:
            print("  %s: %s" % (name, " ".join(left) or "nothing"))
        print("successes whose output does not play or lasts too long: %d of %d" % (len(unplayable), successes))
        for name, fault in unplayable:
            print("  %s: %s" % (name, fault))
        print("split runs compared: %d, differing: %d" % (compared, len(unequal)))
        for name, differences in unequal:
            print("  %s: differs from %s" % (name, ", ".join(differences)))
        if crashes or hangs or unplayable or unequal:
            print("kept in " + args.keep)
        return 1 if crashes or hangs or leftovers or hollow or unplayable or unequal else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
