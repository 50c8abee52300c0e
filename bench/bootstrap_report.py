"""What the bootstrapping benchmarks share: a timer and the report they print
(korvanfhe's in bootstrap_bench.py, OpenFHE's in openfhe_bootstrap.py)."""

import resource
import statistics
import time


def timed(step):
    start = time.perf_counter()
    result = step()
    return time.perf_counter() - start, result


def print_report(title, steps, times, max_error):
    """The title, each (label, seconds) step before the bootstrap, the
    bootstrap's median and runs, its maximum error for inputs in [-1, 1] and
    the process's peak memory."""
    peak_gb = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 2**20
    print(title)
    for label, seconds in steps:
        print(f"{label:<26}{seconds:10.2f} s")
    print(f"{'bootstrap (median)':<26}{statistics.median(times):10.2f} s   (runs: "
          + ", ".join(f"{t:.2f}" for t in times) + ")")
    print(f"{'max error, inputs in [-1, 1]':<30}{max_error:.2e}")
    print(f"{'peak memory':<26}{peak_gb:10.2f} GB")
