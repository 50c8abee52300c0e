"""Times every common operation in "cpu" mode on one core against "parallel"
mode with W workers on W cores, interleaved in one run.

    PYTHONPATH=build/python .venv/bin/python bench/modes.py [--sizes 13,14]
        [--rounds 5] [--repeats 7] [--warmup-ms 0] [--cpus 4,5,6,7] [--modules DIR,DIR...]
        [--operations NAME,NAME...] [--parallel-only]

"cpu" runs pinned to the first of the cores, "parallel" with one worker per
core on all of them and its calling thread on the first. Each contender is a child process of its own; the parent
asks them in turn, one operation at a time. A round takes the fastest of
`repeats` calls (the machine may be shared), the table the median of the
rounds. With --warmup-ms, each turn first calls the operation untimed for that
long: the workers' cores sat idle while the other children ran, and cores
woken from idle run their first milliseconds slowly. With several module folders (one build before a change, one after),
every folder gets its two contenders in the same interleaving.
"""

import argparse
import json
import os

import numpy as np

from timed_children import TimedChild, module_environment, serve, time_in_turn

OPERATIONS = [
    ("encode", "encode"),
    ("decode", "decode"),
    ("encrypt", "encrypt (public key)"),
    ("decrypt", "decrypt (+ decode)"),
    ("add", "add"),
    ("multiply", "multiply + relinearise + rescale"),
    ("rescale", "rescale"),
    ("rotate", "rotate by 1"),
    ("conjugate", "conjugate"),
    ("secret_key", "secret key"),
    ("public_key", "public key"),
    ("relinearization_key", "relinearisation key"),
    ("rotation_key", "rotation key (by 1)"),
    ("conjugation_key", "conjugation key"),
]


class Contender:
    def __init__(self, log_n, threads):
        import korvanfhe

        mode = "parallel" if threads else "cpu"
        if log_n == 14:
            e = korvanfhe.Engine(mode, thread_count=threads)
        else:
            e = korvanfhe.Engine(log_n, 1, mode, thread_count=threads)
        self.e = e
        self.sk = e.create_secret_key()
        self.pk = e.create_public_key(self.sk)
        self.rk = e.create_relinearization_key(self.sk)
        self.fk = e.create_fixed_rotation_key(self.sk, 1)
        self.ck = e.create_conjugation_key(self.sk)
        rng = np.random.default_rng(7)
        self.x, self.y = rng.uniform(-1.0, 1.0, (2, e.slot_count))
        self.plain = e.encode(self.x)
        self.cx, self.cy = e.encrypt(self.x, self.pk), e.encrypt(self.y, self.pk)
        self.unscaled = e.multiply(self.cx, self.cy, self.rk)
        error = np.abs(np.real(np.asarray(e.decrypt(self.multiply(), self.sk)))[: e.slot_count] - self.x * self.y).max()
        self.name = f"{mode}, {e.slot_count} slots, max level {e.max_level}, product error {error:.1e}"
        if threads:
            # The workers keep every core; the calling thread stays on the
            # first, as "cpu" does: otherwise it moves to cores left idle
            # while the other children ran, which run slower at first.
            os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})

    def encode(self):
        return self.e.encode(self.x)

    def decode(self):
        return self.e.decode(self.plain)

    def encrypt(self):
        return self.e.encrypt(self.plain, self.pk)

    def decrypt(self):
        return self.e.decrypt(self.cx, self.sk)

    def add(self):
        return self.e.add(self.cx, self.cy)

    def multiply(self):
        return self.e.rescale(self.e.multiply(self.cx, self.cy, self.rk))

    def rescale(self):
        return self.e.rescale(self.unscaled)

    def rotate(self):
        return self.e.rotate(self.cx, self.fk)

    def conjugate(self):
        return self.e.conjugate(self.cx, self.ck)

    def secret_key(self):
        return self.e.create_secret_key()

    def public_key(self):
        return self.e.create_public_key(self.sk)

    def relinearization_key(self):
        return self.e.create_relinearization_key(self.sk)

    def rotation_key(self):
        return self.e.create_fixed_rotation_key(self.sk, 1)

    def conjugation_key(self):
        return self.e.create_conjugation_key(self.sk)


def worker(log_n, threads, repeats, warmup_ms):
    """Answers each operation name read from stdin with the fastest of
    `repeats` timed calls, in seconds."""
    contender = Contender(log_n, threads)
    print(json.dumps({"ready": contender.name}), flush=True)
    serve(contender, repeats, warmup_ms / 1e3)


class Child(TimedChild):
    def __init__(self, module, threads, log_n, repeats, cpus, warmup_ms=0.0, operations=None):
        self.threads = threads
        self.title = (f'"parallel" {threads}' if threads else '"cpu"') + (f" [{module}]" if module else "")
        super().__init__([os.path.abspath(__file__), "--worker", "--log-n", str(log_n), "--threads", str(threads),
                          "--repeats", str(repeats), "--warmup-ms", str(warmup_ms)],
                         operations or [name for name, _ in OPERATIONS], module_environment(module), cpus)
        self.name = self.status["ready"]


def print_table(log_n, children, operations):
    with_ratios = any(not child.threads for child in children)
    print(f"| N = 2^{log_n} (ms) | " + " | ".join(child.title for child in children) + " | " +
          (" | ".join(f"cpu/parallel {child.title}" for child in children if child.threads) + " |" if with_ratios else ""))
    print("|---" * (len(children) + 1 + with_ratios * sum(1 for child in children if child.threads)) + "|")
    for name, label in OPERATIONS:
        if name not in operations:
            continue
        cells = [f"{child.median_ms(name):.3f}" for child in children]
        cpu = None
        for child in children:
            if not child.threads:
                cpu = child.median_ms(name)
            elif with_ratios:
                cells.append(f"{cpu / child.median_ms(name):.2f}")
        print(f"| {label} | " + " | ".join(cells) + " |")
    print()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sizes", default="13,14", help="log2 of the ring sizes: 13 (Engine(13, 1)) and 14 (default)")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--repeats", type=int, default=7)
    parser.add_argument("--warmup-ms", type=float, default=0.0, help="untimed calls before each turn's timed ones")
    parser.add_argument("--cpus", default="4,5,6,7", help='cores for "parallel"; "cpu" takes the first')
    parser.add_argument("--modules", default="", help="folders holding the module to time (default: PYTHONPATH)")
    parser.add_argument("--operations", default="", help="the operations to time (default: all): " +
                        ",".join(name for name, _ in OPERATIONS))
    parser.add_argument("--parallel-only", action="store_true", help='time "parallel" only, not "cpu"')
    parser.add_argument("--worker", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--log-n", type=int, help=argparse.SUPPRESS)
    parser.add_argument("--threads", type=int, default=0, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.worker:
        worker(args.log_n, args.threads, args.repeats, args.warmup_ms)
        return

    cpus = [int(c) for c in args.cpus.split(",")]
    modules = args.modules.split(",") if args.modules else [""]
    operations = args.operations.split(",") if args.operations else [name for name, _ in OPERATIONS]
    unknown = set(operations) - {name for name, _ in OPERATIONS}
    if unknown:
        parser.error(f"unknown operations: {', '.join(sorted(unknown))}")
    print(f'"cpu" on core {cpus[0]}, "parallel" {len(cpus)} workers on cores {cpus}; {args.rounds} interleaved '
          f"rounds, fastest of {args.repeats} per round after {args.warmup_ms:g} ms untimed, medians in ms; "
          f"load average {os.getloadavg()[0]:.1f} "
          f"on {os.cpu_count()} cores at the start")
    for log_n in (int(s) for s in args.sizes.split(",")):
        children = []
        for module in modules:
            if not args.parallel_only:
                children.append(Child(module, 0, log_n, args.repeats, cpus[:1], args.warmup_ms, operations))
            children.append(Child(module, len(cpus), log_n, args.repeats, cpus, args.warmup_ms, operations))
        for child in children:
            print(f"  {child.title}: {child.name}")
        time_in_turn(children, operations, args.rounds)
        print()
        print_table(log_n, children, operations)


if __name__ == "__main__":
    main()
