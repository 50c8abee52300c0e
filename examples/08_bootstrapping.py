"""Bootstrapping: a text at its last level brought back up and computed on again.

Memory: the bootstrap key grows with the slot count. This script peaks at
about 5 GB with 2 slots, 6.5 GB with 64 (the default) and 11 GB with 1024;
give the slot count as its argument (python 08_bootstrapping.py 2). With
less memory available than that, it says so and stops.
"""

import os
import sys
import time

import numpy as np

import korvanfhe

# Peak resident memory of this script by slot count, in GB (measured).
NEEDS_GB = {2: 5.0, 64: 6.5, 1024: 11.0}


def available_gb():
    with open("/proc/meminfo") as meminfo:
        for line in meminfo:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) / 2**20
    return float("inf")


def main():
    slots = int(sys.argv[1]) if len(sys.argv) > 1 else 64
    if slots not in NEEDS_GB:
        sys.exit(f"slot count {slots}: choose one of {sorted(NEEDS_GB)}")
    if available_gb() < NEEDS_GB[slots]:
        print(f"skipped: bootstrapping at {slots} slots needs about {NEEDS_GB[slots]} GB, "
              f"{available_gb():.1f} GB available")
        return

    start = time.perf_counter()
    engine = korvanfhe.Engine(slot_count=slots, use_bootstrap=True, mode="parallel",
                              thread_count=max(2, min(4, os.cpu_count() or 1)))
    secret_key = engine.create_secret_key()
    relinearization_key = engine.create_relinearization_key(secret_key)
    conjugation_key = engine.create_conjugation_key(secret_key)
    bootstrap_key = engine.create_bootstrap_key(secret_key, 1 if slots <= 4 else 2)
    print(f"{slots} slots, keys made in {time.perf_counter() - start:.1f} s")

    x = np.random.default_rng(8).uniform(-0.5, 0.5, slots)
    exhausted = engine.level_down(engine.encrypt(x, secret_key), 0)  # no level left to multiply with
    start = time.perf_counter()
    refreshed = engine.bootstrap(exhausted, relinearization_key, conjugation_key, bootstrap_key)
    seconds = time.perf_counter() - start
    decrypted = engine.decrypt(refreshed, secret_key)
    print(f"bootstrap: level {exhausted.level} -> {refreshed.level} in {seconds:.1f} s | "
          f"max error {np.abs(decrypted - x).max():.2e}")

    again = engine.add(engine.multiply(refreshed, refreshed, relinearization_key), 0.25)
    decrypted = engine.decrypt(again, secret_key)
    # A bootstrapped text decrypts to complex values; their imaginary parts are noise.
    expected = x * x + 0.25
    print(f"x * x + 0.25 after it: decrypted {decrypted[0].real:.6f} {decrypted[1].real:.6f} | "
          f"numpy {expected[0]:.6f} {expected[1]:.6f} | level {again.level} | "
          f"max error {np.abs(decrypted - expected).max():.2e}")

if __name__ == "__main__":
    main()
