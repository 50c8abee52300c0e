"""Times OpenFHE's CKKS bootstrapping on the ring bench/bootstrap_bench.py
uses, single-threaded, for a side-by-side figure: 2^16 coefficients, full
slots (2^15), a 60-bit first prime, depth 26 with fixed manual rescaling,
hybrid key switching in 7 digits (korvanfhe's bootstrap engine: 27 primes and
4 special primes), level budget 3 for each linear transform. Its scaling
primes have 59 bits: with korvanfhe's 54 its full-slot bootstrap loses the
values (a maximum error of 0.2 here). Prints the median bootstrap time, its maximum error for
inputs in [-1, 1] and the process's peak memory.

    make .venv-openfhe/.installed
    OMP_NUM_THREADS=1 .venv-openfhe/bin/python bench/openfhe_bootstrap.py [--runs 2] [--slots 32768]

Its keys take several gigabytes: run it alone, never beside bootstrap_bench.py.
"""

import argparse

import numpy as np

from bootstrap_report import print_report, timed
from peers import enum_value


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=2)
    parser.add_argument("--slots", type=int, default=1 << 15)
    parser.add_argument("--budget", type=int, default=3, help="levels of each linear transform")
    parser.add_argument("--scale-bits", type=int, default=59)
    parser.add_argument("--scaling", default="FIXEDMANUAL", help="OpenFHE's scaling technique")
    args = parser.parse_args()

    import openfhe as o

    parameters = o.CCParamsCKKSRNS()
    parameters.SetRingDim(1 << 16)
    parameters.SetBatchSize(args.slots)
    parameters.SetFirstModSize(60)
    parameters.SetScalingModSize(args.scale_bits)
    parameters.SetMultiplicativeDepth(26)
    parameters.SetNumLargeDigits(7)
    parameters.SetSecurityLevel(enum_value(o, "SecurityLevel", "HEStd_NotSet"))
    parameters.SetScalingTechnique(enum_value(o, "ScalingTechnique", args.scaling))
    parameters.SetKeySwitchTechnique(enum_value(o, "KeySwitchTechnique", "HYBRID"))
    parameters.SetSecretKeyDist(enum_value(o, "SecretKeyDist", "UNIFORM_TERNARY"))
    context = o.GenCryptoContext(parameters)
    for feature in ("PKE", "KEYSWITCH", "LEVELEDSHE", "ADVANCEDSHE", "FHE"):
        context.Enable(enum_value(o, "PKESchemeFeature", feature))

    budget = [args.budget, args.budget]
    setup_seconds, _ = timed(lambda: context.EvalBootstrapSetup(budget, [0, 0], args.slots))
    keys = context.KeyGen()
    context.EvalMultKeyGen(keys.secretKey)
    key_seconds, _ = timed(lambda: context.EvalBootstrapKeyGen(keys.secretKey, args.slots))

    values = np.random.default_rng(5).uniform(-1.0, 1.0, args.slots)
    # One level left, as korvanfhe's bench bootstraps a text at its lowest level.
    plain = context.MakeCKKSPackedPlaintext(values.tolist(), 1, 26 - 1, None, args.slots)
    text = context.Encrypt(keys.publicKey, plain)

    times, error = [], 0.0
    for _ in range(args.runs):
        seconds, refreshed = timed(lambda: context.EvalBootstrap(text))
        times.append(seconds)
        result = context.Decrypt(refreshed, keys.secretKey)
        result.SetLength(args.slots)
        error = max(error, float(np.abs(np.asarray(result.GetRealPackedValue())[: args.slots] - values).max()))

    print_report(f"OpenFHE bootstrapping, ring 2^16, {args.slots} slots, level budget {budget}, "
                 f"levels left after it {26 - refreshed.GetLevel()}",
                 [("setup", setup_seconds), ("create bootstrap keys", key_seconds)], times, error)

if __name__ == "__main__":
    main()
