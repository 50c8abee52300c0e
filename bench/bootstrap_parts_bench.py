"""Times the operations bootstrapping spends its time in, on the bootstrap
ring (2^16 coefficients) without a bootstrap key: a hoisted batch of eight
rotations, a product with relinearisation and rescale at the top level, and a
mod raise. Best of several runs each; the process stays below 3 GB.

    PYTHONPATH=build/python .venv/bin/python bench/bootstrap_parts_bench.py [--mode cpu|parallel]
"""

import argparse
import resource
import time

import numpy as np

import korvanfhe


def best_seconds(step, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        step()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--mode", default="cpu", choices=["cpu", "parallel"])
    parser.add_argument("--threads", type=int, default=0)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()

    engine = korvanfhe.Engine(args.mode, slot_count=2**15, use_bootstrap=True, thread_count=args.threads)
    secret_key = engine.create_secret_key()
    relinearization_key = engine.create_relinearization_key(secret_key)
    rotation_keys = [engine.create_fixed_rotation_key(secret_key, delta) for delta in range(1, 9)]
    small_bootstrap_key = engine.create_small_bootstrap_key(secret_key)
    values = np.random.default_rng(0).uniform(-1.0, 1.0, engine.slot_count)
    top = engine.encrypt(values, secret_key)
    bottom = engine.encrypt(values, secret_key, 0)

    rotations = best_seconds(lambda: engine.rotate_batch(top, rotation_keys), args.runs)
    product = best_seconds(lambda: engine.rescale(engine.multiply(top, top, relinearization_key)), args.runs)
    raise_ = best_seconds(lambda: engine.mod_raise(bottom, small_bootstrap_key), args.runs)
    peak_gb = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 2**20
    print(f"bootstrap ring, mode {args.mode}, best of {args.runs}")
    print(f"8 hoisted rotations       {rotations:8.3f} s")
    print(f"multiply, relin, rescale  {product:8.3f} s")
    print(f"mod raise                 {raise_:8.3f} s")
    print(f"peak memory               {peak_gb:8.2f} GB")


if __name__ == "__main__":
    main()
