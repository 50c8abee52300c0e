"""The "parallel" mode beside "cpu" on a larger ring, with the times of both.

Both engines get the same parameters (2^15 coefficients, 16384 slots); the
parallel one spreads each operation over its worker threads. The values are
the same in both modes; the times depend on the machine and its load.
"""

import os
import time

import numpy as np

import korvanfhe

REPEATS = 5


def best_time(call):
    best = float("inf")
    for _ in range(REPEATS):
        start = time.perf_counter()
        result = call()
        best = min(best, time.perf_counter() - start)
    return result, best


def main():
    workers = max(2, min(4, os.cpu_count() or 1))
    x = np.random.default_rng(7).uniform(-1.0, 1.0, 16384)
    print(f"{'mode':<10} {'encrypt':>9} {'multiply':>9} {'rotate':>9}   max error of x*x rotated by 1")
    for mode in ("cpu", "parallel"):
        options = {"thread_count": workers} if mode == "parallel" else {}
        engine = korvanfhe.Engine(15, 5, mode, **options)
        secret_key = engine.create_secret_key()
        public_key = engine.create_public_key(secret_key)
        relinearization_key = engine.create_relinearization_key(secret_key)
        rotation_key = engine.create_fixed_rotation_key(secret_key, 1)
        encrypted, encrypt_time = best_time(lambda: engine.encrypt(x, public_key))
        product, multiply_time = best_time(lambda: engine.multiply(encrypted, encrypted, relinearization_key))
        rotated, rotate_time = best_time(lambda: engine.rotate(product, rotation_key))
        error = np.abs(engine.decrypt(rotated, secret_key) - np.roll(x * x, 1)).max()
        label = mode if mode == "cpu" else f"{mode} ({workers})"
        print(f"{label:<10} {encrypt_time * 1e3:>7.1f}ms {multiply_time * 1e3:>7.1f}ms {rotate_time * 1e3:>7.1f}ms   "
              f"max error {error:.2e}")


if __name__ == "__main__":
    main()
