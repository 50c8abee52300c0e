"""Times bootstrapping on the bootstrap ring (2^16 coefficients), full slots
by default, and reports its precision and the process's peak memory.

    PYTHONPATH=build/python .venv/bin/python bench/bootstrap_bench.py [--mode cpu|parallel]
        [--threads 4] [--slots 32768] [--stages 3] [--size medium|large] [--runs 3]

A full-slot bootstrap key takes about 13.5 GB: run one of these at a time.
"""

import argparse

import numpy as np

import korvanfhe
from bootstrap_report import print_report, timed


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--mode", default="cpu", choices=["cpu", "parallel"])
    parser.add_argument("--threads", type=int, default=0)
    parser.add_argument("--slots", type=int, default=2**15)
    parser.add_argument("--stages", type=int, default=3)
    parser.add_argument("--size", default="medium", choices=["medium", "large"])
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()

    engine = korvanfhe.Engine(args.mode, slot_count=args.slots, use_bootstrap=True, thread_count=args.threads)
    secret_key = engine.create_secret_key()
    relinearization_key = engine.create_relinearization_key(secret_key)
    conjugation_key = engine.create_conjugation_key(secret_key)
    key_seconds, bootstrap_key = timed(lambda: engine.create_bootstrap_key(secret_key, args.stages, size=args.size))

    rng = np.random.default_rng(0)
    values = rng.uniform(-1.0, 1.0, engine.slot_count)
    # The lowest level bootstrapping takes: its stage count.
    ciphertext = engine.encrypt(values, secret_key, args.stages)

    times, errors = [], []
    for _ in range(args.runs):
        seconds, result = timed(
            lambda: engine.bootstrap(ciphertext, relinearization_key, conjugation_key, bootstrap_key))
        times.append(seconds)
        errors.append(np.abs(np.real(engine.decrypt(result, secret_key)) - values).max())

    print_report(f"bootstrap ring, mode {args.mode}, {engine.slot_count} slots, {args.stages} stages, "
                 f"{args.size} key, {args.runs} runs",
                 [("create bootstrap key", key_seconds)], times, max(errors))

if __name__ == "__main__":
    main()
