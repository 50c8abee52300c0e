"""Times the main road of the Python module for one engine and mode.

    PYTHONPATH=build/python .venv/bin/python bench/python_bench.py [--mode cpu|parallel]
        [--max-level 2 | --default | --bootstrap | --multiparty] [--runs 5]

Prints one table: the median of several runs for each step.
"""

import argparse
import statistics
import time

import numpy as np

import korvanfhe


def make_engine(args):
    if args.bootstrap:
        return korvanfhe.Engine(args.mode, use_bootstrap=True), "bootstrap"
    if args.multiparty:
        return korvanfhe.Engine(args.mode, use_multiparty=True), "multiparty"
    if args.default:
        return korvanfhe.Engine(args.mode), "default"
    return korvanfhe.Engine(args.max_level, mode=args.mode), f"max_level={args.max_level}"


def median_seconds(step, runs):
    times = []
    result = None
    for _ in range(runs):
        start = time.perf_counter()
        result = step()
        times.append(time.perf_counter() - start)
    return statistics.median(times), result


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--mode", default="cpu", choices=["cpu", "parallel"])
    shape = parser.add_mutually_exclusive_group()
    shape.add_argument("--max-level", type=int, default=2)
    shape.add_argument("--default", action="store_true")
    shape.add_argument("--bootstrap", action="store_true")
    shape.add_argument("--multiparty", action="store_true")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()

    engine, name = make_engine(args)
    rng = np.random.default_rng(0)
    x = rng.uniform(-1.0, 1.0, engine.slot_count)
    y = rng.uniform(-1.0, 1.0, engine.slot_count)

    rows = []
    t, secret_key = median_seconds(engine.create_secret_key, args.runs)
    rows.append(("create secret key", t))
    t, public_key = median_seconds(lambda: engine.create_public_key(secret_key), args.runs)
    rows.append(("create public key", t))
    t, relinearization_key = median_seconds(lambda: engine.create_relinearization_key(secret_key), args.runs)
    rows.append(("create relinearization key", t))
    t, rotation_key = median_seconds(lambda: engine.create_rotation_key(secret_key), args.runs)
    rows.append(("create rotation key", t))
    t, cx = median_seconds(lambda: engine.encrypt(engine.encode(x), public_key), args.runs)
    rows.append(("encode + encrypt", t))
    cy = engine.encrypt(engine.encode(y), public_key)
    t, product = median_seconds(lambda: engine.rescale(engine.multiply(cx, cy, relinearization_key)), args.runs)
    rows.append(("multiply + relinearise + rescale", t))
    t, _ = median_seconds(lambda: engine.rotate(cx, rotation_key, 3), args.runs)
    rows.append(("rotate by 3 (rotation key)", t))
    t, decrypted = median_seconds(lambda: engine.decrypt(product, secret_key), args.runs)
    rows.append(("decrypt (+ decode)", t))

    error = np.abs(np.real(decrypted[: len(x)]) - x * y).max()
    print(f"engine {name}, mode {args.mode}: {engine.slot_count} slots, max level {engine.max_level}, "
          f"median of {args.runs} runs")
    print(f"{'step':<36}{'ms':>12}")
    for label, seconds in rows:
        print(f"{label:<36}{seconds * 1e3:>12.2f}")
    print(f"(product check: max error {error:.1e})")


if __name__ == "__main__":
    main()
