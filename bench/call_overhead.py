"""Times the cost of a Python call on the smallest engine, where the module's
own step (argument preparation, overload choice, conversion) weighs most:
a getter, an addition, an encryption of a list and a product by a float.

    .venv/bin/python bench/call_overhead.py [--modules DIR,DIR...] [--rounds 15] [--calls 2000] [--cpu 4]

Each module folder (one build before a change, one after) gets a child
process of its own, pinned to one core; the parent asks them in turn and
prints the median over rounds of each call's mean time, in microseconds.
"""

import argparse
import json
import os
import time

from timed_children import TimedChild, module_environment, time_in_turn

OPERATIONS = [
    ("level", "ct.level"),
    ("add", "add(ct, ct)"),
    ("encrypt_list", "encrypt(list, pk)"),
    ("multiply_float", "multiply(ct, 2.0)"),
]


class Contender:
    def __init__(self):
        import korvanfhe

        e = korvanfhe.Engine(1)
        self.e = e
        sk = e.create_secret_key()
        self.pk = e.create_public_key(sk)
        self.values = [0.5, -0.25, 1.0]
        self.ct = e.encrypt(self.values, self.pk)

    def level(self):
        return self.ct.level

    def add(self):
        return self.e.add(self.ct, self.ct)

    def encrypt_list(self):
        return self.e.encrypt(self.values, self.pk)

    def multiply_float(self):
        return self.e.multiply(self.ct, 2.0)


def worker(calls):
    """Answers each operation name read from stdin with the mean seconds of
    `calls` calls (the getter: of 100 times as many)."""
    import sys

    contender = Contender()
    print(json.dumps({"ready": "korvanfhe Engine(1)"}), flush=True)
    for line in sys.stdin:
        name = line.strip()
        step = getattr(contender, name)
        count = calls * 100 if name == "level" else calls
        for _ in range(count // 10):
            step()
        start = time.perf_counter()
        for _ in range(count):
            step()
        print((time.perf_counter() - start) / count, flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--modules", default="", help="folders holding the module to time (default: PYTHONPATH)")
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--calls", type=int, default=2000)
    parser.add_argument("--cpu", type=int, default=4)
    parser.add_argument("--worker", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.worker:
        worker(args.calls)
        return

    modules = args.modules.split(",") if args.modules else [""]
    names = [name for name, _ in OPERATIONS]
    children = []
    for module in modules:
        child = TimedChild([os.path.abspath(__file__), "--worker", "--calls", str(args.calls)], names,
                           module_environment(module), {args.cpu})
        child.title = module or "PYTHONPATH"
        children.append(child)
    time_in_turn(children, names, args.rounds)
    print(f"{args.rounds} interleaved rounds on core {args.cpu}; medians of the mean call time, in us")
    print("| call | " + " | ".join(child.title for child in children) + " |")
    print("|---" * (len(children) + 1) + "|")
    for name, label in OPERATIONS:
        print(f"| {label} | " + " | ".join(f"{child.median_ms(name) * 1e3:.3f}" for child in children) + " |")


if __name__ == "__main__":
    main()
