"""Resident memory of a "cpu" engine in steady use: each thread keeps freed
limbs for its next operations, and no more than those reuse."""

import subprocess
import sys
import textwrap

import pytest

# Encryptions, products and rotations at N = 2^13 on 1 and on 4 threads: the
# resident size after the first 100 rounds, then after 400 more. A round
# that left one limb (64 KB) behind would add 25 MB.
STEADY_USE = textwrap.dedent("""
    import sys, threading
    import numpy as np
    import korvanfhe as k

    def resident_mb():
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("VmRSS"):
                    return int(line.split()[1]) / 1024

    threads = int(sys.argv[1])
    e = k.Engine(mode="cpu", max_level=2)
    sk = e.create_secret_key()
    pk, rk, fk = e.create_public_key(sk), e.create_relinearization_key(sk), e.create_fixed_rotation_key(sk, 1)
    x = np.random.default_rng(1).uniform(-1, 1, e.slot_count)

    def rounds(count):
        for _ in range(count):
            ct = e.encrypt(x, pk)
            e.multiply(ct, ct, rk)
            e.rotate(ct, fk)

    def run(total):
        workers = [threading.Thread(target=rounds, args=(total // threads,)) for _ in range(threads)]
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()

    run(100)
    first = resident_mb()
    run(400)
    print(resident_mb() - first)
""")


@pytest.mark.parametrize("threads", [1, 4])
def test_steady_use_keeps_resident_memory_flat(threads):
    growth = float(subprocess.run([sys.executable, "-c", STEADY_USE, str(threads)], check=True, capture_output=True,
                                  text=True).stdout)
    assert growth < 6.0, f"{growth:.1f} MB more after 400 more rounds"
