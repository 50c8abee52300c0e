"""Times operations the way an application calls them: after idle time and
after other operations, not back to back.

    .venv/bin/python bench/idle_gaps.py [--modules DIR,DIR...] [--sizes 13,14] [--modes cpu,parallel]
        [--rounds 9] [--sleep-ms 50] [--cpus 4,5,6,7]

Each module folder (one build before a change, one after) gets a child
process per mode and ring. A turn of a child sleeps, calls the operation
once untimed and ten times timed, and answers the median of the ten; the
parent asks every child for every operation in turn, so that other
operations run between two turns of one. The table gives the median over
rounds, in ms.
"""

import argparse
import json
import os
import statistics
import sys
import time

from modes import Contender
from timed_children import TimedChild, module_environment, time_in_turn

OPERATIONS = ["add", "multiply", "rotate", "encrypt", "relinearization_key"]


def worker(log_n, threads, sleep):
    contender = Contender(log_n, threads)
    print(json.dumps({"ready": contender.name}), flush=True)
    for line in sys.stdin:
        step = getattr(contender, line.strip())
        time.sleep(sleep)
        step()
        times = []
        for _ in range(10):
            start = time.perf_counter()
            result = step()
            times.append(time.perf_counter() - start)
            del result
        print(statistics.median(times), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--modules", default="", help="folders holding the module to time (default: PYTHONPATH)")
    parser.add_argument("--sizes", default="13,14")
    parser.add_argument("--modes", default="cpu,parallel")
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--sleep-ms", type=float, default=50.0)
    parser.add_argument("--cpus", default="4,5,6,7", help='cores for "parallel"; "cpu" takes the first')
    parser.add_argument("--operations", default=",".join(OPERATIONS))
    parser.add_argument("--worker", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--log-n", type=int, help=argparse.SUPPRESS)
    parser.add_argument("--threads", type=int, default=0, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.worker:
        worker(args.log_n, args.threads, args.sleep_ms / 1e3)
        return

    cpus = [int(c) for c in args.cpus.split(",")]
    modules = args.modules.split(",") if args.modules else [""]
    operations = args.operations.split(",")
    print(f"{args.rounds} rounds, {args.sleep_ms:g} ms asleep before each turn; medians in ms")
    for log_n in (int(s) for s in args.sizes.split(",")):
        for mode in args.modes.split(","):
            threads = len(cpus) if mode == "parallel" else 0
            children = []
            for module in modules:
                child = TimedChild([os.path.abspath(__file__), "--worker", "--log-n", str(log_n), "--threads", str(threads),
                                    "--sleep-ms", str(args.sleep_ms)], operations, module_environment(module),
                                   set(cpus) if threads else set(cpus[:1]))
                child.title = module or "PYTHONPATH"
                children.append(child)
            time_in_turn(children, operations, args.rounds)
            print(f"\n| 2^{log_n}, {mode} (ms) | " + " | ".join(child.title for child in children) + " |")
            print("|---" * (len(children) + 1) + "|")
            for name in operations:
                print(f"| {name} | " + " | ".join(f"{child.median_ms(name):.3f}" for child in children) + " |")


if __name__ == "__main__":
    main()
