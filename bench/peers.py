"""Times korvanfhe against its peers, SEAL (through TenSEAL) and OpenFHE, at
matched parameters, side by side in one run.

    make bench-peers            # separate venv (.venv-peers), builds the module, runs this
    .venv-peers/bin/python bench/peers.py [--sizes 13,14] [--rounds 15] [--repeats 3] [--warmup-ms 50]
        [--cpus 0,1,2,3] [--module DIR] [--modules DIR,DIR...]

Every contender runs in a child process of its own (OpenFHE's thread count is
fixed through OMP_NUM_THREADS before it loads, and its idle threads sleep,
OMP_WAIT_POLICY=PASSIVE, as the contenders take turns on the same cores), all
pinned to the same cores.
OpenFHE's children run under --openfhe-python, by default .venv-openfhe's
interpreter where `make bench-peers` made one: the OpenFHE wheels that load
with an older libstdc++ than GCC 13's are built for CPython 3.10.
The parent asks them in turn, one operation at a time, the order turning by
one each round (A B C, B C A, ...), and prints the median of the rounds.

Matched parameters for ring 2^n:
  korvanfhe  Engine(13, 1) or the default Engine() (2^14): keys on k = 3 or 8
             primes (40-bit level primes and the 60-bit base prime) and one
             60-bit special prime, so one digit per prime; a product of fresh
             texts relinearises and rescales on those k primes.
  SEAL       coeff_modulus [60, 40 x (k - 1), 60]: the same k primes in the
             text plus one special prime; SEAL switches keys one prime per digit.
  OpenFHE    CKKS RNS, depth k - 1, first modulus 60 bits, scaling modulus 40
             bits, FIXEDMANUAL rescaling, HYBRID key switching with k digits.
"""

import argparse
import json
import os
import sys

import numpy as np

from timed_children import TimedChild, serve, time_in_turn

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCALE_BITS = 40
# Primes of a text at the key level: 40-bit level primes then the 60-bit base.
PRIME_COUNTS = {13: 3, 14: 8}
OPERATIONS = [
    ("multiply", "multiply + relinearise + rescale"),
    ("rotate", "rotate by 1"),
    ("relinearization_key", "relinearisation key"),
]
# (key, column title, kind, threads)
CONTENDERS = [
    ("korvan_cpu", 'korvanfhe "cpu"', "korvanfhe", 0),
    ("openfhe_1", "OpenFHE 1 thread", "openfhe", 1),
    ("seal", "SEAL", "seal", 1),
    ("korvan_parallel", 'korvanfhe "parallel", 4 workers', "korvanfhe", 4),
    ("openfhe_4", "OpenFHE, 4 threads", "openfhe", 4),
]
RATIOS = [
    ('"cpu" / OpenFHE 1', "korvan_cpu", "openfhe_1"),
    ('"cpu" / SEAL', "korvan_cpu", "seal"),
    ('"parallel" / OpenFHE 4', "korvan_parallel", "openfhe_4"),
    ('"parallel" / SEAL', "korvan_parallel", "seal"),
    ('"cpu" / "parallel" (gain)', "korvan_cpu", "korvan_parallel"),
    ("OpenFHE 1 / 4 (gain)", "openfhe_1", "openfhe_4"),
]


# ---------------------------------------------------------------- contenders


class Korvan:
    def __init__(self, log_n, threads):
        sys.path.insert(0, os.environ.get("KORVAN_MODULE_DIR") or os.path.join(ROOT, "build", "python"))
        import korvanfhe

        mode = "parallel" if threads else "cpu"
        if log_n == 14:
            self.engine = korvanfhe.Engine(mode, thread_count=threads)
        else:
            self.engine = korvanfhe.Engine(log_n, 1, mode, thread_count=threads)
        e = self.engine
        self.secret_key = e.create_secret_key()
        public_key = e.create_public_key(self.secret_key)
        self.relin_key = e.create_relinearization_key(self.secret_key)
        self.rotation_key = e.create_fixed_rotation_key(self.secret_key, 1)
        self.shift = 1  # a positive delta moves slots up
        # Fresh texts sit one level above the keys, on an extra 60-bit prime
        # that a product drops first: it then relinearises on the key level's
        # primes, as the peers do. A rotation is timed at the key level.
        level = self.relin_key.level
        self.slots = e.slot_count
        self.x, self.y = inputs(self.slots)
        self.cx, self.cy = e.encrypt(self.x, public_key), e.encrypt(self.y, public_key)
        self.rotated = e.encrypt(self.x, public_key, level)
        self.name = f"korvanfhe {mode}, {self.slots} slots, keys at level {level}"

    def multiply(self):
        return self.engine.rescale(self.engine.multiply(self.cx, self.cy, self.relin_key))

    def rotate(self):
        return self.engine.rotate(self.rotated, self.rotation_key)

    def relinearization_key(self):
        return self.engine.create_relinearization_key(self.secret_key)

    def decrypt(self, text):
        return np.real(np.asarray(self.engine.decrypt(text, self.secret_key)))[: self.slots]


class Seal:
    def __init__(self, log_n, threads):
        import tenseal
        from tenseal import sealapi as s

        self.s = s
        n = 1 << log_n
        k = PRIME_COUNTS[log_n]
        parameters = s.EncryptionParameters(s.SCHEME_TYPE.CKKS)
        parameters.set_poly_modulus_degree(n)
        parameters.set_coeff_modulus(s.CoeffModulus.Create(n, [60] + [SCALE_BITS] * (k - 1) + [60]))
        self.context = s.SEALContext(parameters, True, s.SEC_LEVEL_TYPE.TC128)
        self.keygen = s.KeyGenerator(self.context)
        self.secret_key = self.keygen.secret_key()
        public_key = s.PublicKey()
        self.keygen.create_public_key(public_key)
        self.relin_keys = s.RelinKeys()
        self.keygen.create_relin_keys(self.relin_keys)
        self.shift = -1  # a positive step moves slots down
        self.galois_keys = s.GaloisKeys()
        # This binding takes Galois elements: 3 is the step of one slot.
        self.keygen.create_galois_keys([3], self.galois_keys)
        self.encoder = s.CKKSEncoder(self.context)
        self.evaluator = s.Evaluator(self.context)
        self.decryptor = s.Decryptor(self.context, self.secret_key)
        encryptor = s.Encryptor(self.context, public_key)
        self.slots = self.encoder.slot_count()
        self.x, self.y = inputs(self.slots)
        self.cx, self.cy = (self._encrypt(encryptor, v) for v in (self.x, self.y))
        self.name = f"SEAL (TenSEAL {tenseal.__version__}), {self.slots} slots, {k} primes + 1 special"

    def _encrypt(self, encryptor, values):
        plain, text = self.s.Plaintext(), self.s.Ciphertext()
        self.encoder.encode(values.tolist(), float(2**SCALE_BITS), plain)
        encryptor.encrypt(plain, text)
        return text

    def multiply(self):
        out = self.s.Ciphertext()
        self.evaluator.multiply(self.cx, self.cy, out)
        self.evaluator.relinearize_inplace(out, self.relin_keys)
        self.evaluator.rescale_to_next_inplace(out)
        return out

    def rotate(self):
        out = self.s.Ciphertext()
        self.evaluator.rotate_vector(self.cx, 1, self.galois_keys, out)
        return out

    def relinearization_key(self):
        keys = self.s.RelinKeys()
        self.keygen.create_relin_keys(keys)
        return keys

    def decrypt(self, text):
        plain = self.s.Plaintext()
        self.decryptor.decrypt(text, plain)
        return np.asarray(self.encoder.decode_double(plain))[: self.slots]


def enum_value(module, enum, name):
    holder = getattr(module, enum, None)
    return getattr(holder, name) if holder is not None and hasattr(holder, name) else getattr(module, name)


class OpenFhe:
    def __init__(self, log_n, threads):
        import openfhe as o

        self.o = o
        n = 1 << log_n
        k = PRIME_COUNTS[log_n]
        parameters = o.CCParamsCKKSRNS()
        parameters.SetMultiplicativeDepth(k - 1)
        parameters.SetFirstModSize(60)
        parameters.SetScalingModSize(SCALE_BITS)
        parameters.SetRingDim(n)
        parameters.SetBatchSize(n // 2)
        # The ring is given, as for the others (their own checks keep to 128 bits).
        parameters.SetSecurityLevel(enum_value(o, "SecurityLevel", "HEStd_NotSet"))
        parameters.SetScalingTechnique(enum_value(o, "ScalingTechnique", "FIXEDMANUAL"))
        parameters.SetKeySwitchTechnique(enum_value(o, "KeySwitchTechnique", "HYBRID"))
        parameters.SetNumLargeDigits(k)
        self.context = cc = o.GenCryptoContext(parameters)
        for feature in ("PKE", "KEYSWITCH", "LEVELEDSHE"):
            cc.Enable(enum_value(o, "PKESchemeFeature", feature))
        keys = cc.KeyGen()
        self.secret_key = keys.secretKey
        cc.EvalMultKeyGen(self.secret_key)
        cc.EvalRotateKeyGen(self.secret_key, [1])
        self.shift = -1  # a positive index moves slots down
        self.slots = n // 2
        self.x, self.y = inputs(self.slots)
        self.cx, self.cy = (cc.Encrypt(keys.publicKey, cc.MakeCKKSPackedPlaintext(v.tolist())) for v in (self.x, self.y))
        self.name = f"OpenFHE, {self.slots} slots, {k} primes, {k} digits, OMP_NUM_THREADS={threads}"

    def multiply(self):
        return self.context.Rescale(self.context.EvalMult(self.cx, self.cy))

    def rotate(self):
        return self.context.EvalRotate(self.cx, 1)

    def relinearization_key(self):
        # OpenFHE keeps one relinearisation key per secret key and skips the
        # work while it has one: cleared first (a few microseconds), it makes it.
        self.o.ClearEvalMultKeys()
        return self.context.EvalMultKeyGen(self.secret_key)

    def decrypt(self, text):
        try:
            plain = self.context.Decrypt(text, self.secret_key)
        except TypeError:
            plain = self.context.Decrypt(self.secret_key, text)
        plain.SetLength(self.slots)
        return np.asarray(plain.GetRealPackedValue())[: self.slots]


KINDS = {"korvanfhe": Korvan, "seal": Seal, "openfhe": OpenFhe}


def inputs(slots):
    return np.random.default_rng(7).uniform(-1.0, 1.0, (2, slots))


def worker(kind, log_n, threads, repeats, warmup_ms):
    """Sets up one contender, checks its results, then times one operation per
    line read from stdin and answers with the seconds taken."""
    try:
        contender = KINDS[kind](log_n, threads)
        product_error = np.abs(contender.decrypt(contender.multiply()) - contender.x * contender.y).max()
        rotation_error = np.abs(contender.decrypt(contender.rotate()) - np.roll(contender.x, contender.shift)).max()
    except Exception as error:  # any failure to load or run: the column says so
        print(json.dumps({"unavailable": f"{type(error).__name__}: {error}".splitlines()[0]}), flush=True)
        return
    print(json.dumps({"ready": contender.name, "product_error": float(product_error),
                      "rotation_error": float(rotation_error)}), flush=True)
    serve(contender, repeats, warmup_ms / 1e3)


# ---------------------------------------------------------------- the parent


class Child(TimedChild):
    def __init__(self, key, title, kind, threads, log_n, repeats, warmup_ms, interpreter=None, module=None):
        self.key, self.title = key, title
        env = dict(os.environ, OMP_NUM_THREADS=str(max(threads, 1)), OMP_WAIT_POLICY="PASSIVE")
        if module:
            env["KORVAN_MODULE_DIR"] = module
        super().__init__([os.path.abspath(__file__), "--worker", kind, "--log-n", str(log_n), "--threads", str(threads),
                          "--repeats", str(repeats), "--warmup-ms", str(warmup_ms)],
                         [name for name, _ in OPERATIONS], env, interpreter=interpreter)


def cell(value, digits=1):
    return "n/a" if value is None else f"{value:.{digits}f}"


def print_ratios(title, rows, by_key):
    print(f"| {title} | " + " | ".join(head for head, _, _ in rows) + " |")
    print("|---" * (len(rows) + 1) + "|")
    for name, label in OPERATIONS:
        cells = []
        for _, a, b in rows:
            ta, tb = by_key[a].median_ms(name), by_key[b].median_ms(name)
            cells.append(cell(ta / tb if ta and tb else None, 2))
        print(f"| {label} | " + " | ".join(cells) + " |")
    print()


def print_tables(log_n, children, modules=()):
    k = PRIME_COUNTS[log_n]
    by_key = {child.key: child for child in children}
    head = ("default engine, N = 2^14, 8 primes" if log_n == 14
            else f"Engine({log_n}, 1), N = 2^{log_n}, {k} primes") + " (ms)"
    print(f"| {head} | " + " | ".join(child.title for child in children) + " |")
    print("|---" * (len(children) + 1) + "|")
    for name, label in OPERATIONS:
        print(f"| {label} | " + " | ".join(cell(child.median_ms(name), 2) for child in children) + " |")
    print()
    if not modules:
        print_ratios(f"ratios, N = 2^{log_n}", RATIOS, by_key)
        return
    # With several builds: the usual ratios per build, then each build's
    # korvanfhe contenders against the first build's.
    def of(key, module):
        return f"{key}@{module}" if key.startswith("korvan") else key
    for m in modules:
        print_ratios(f"ratios, N = 2^{log_n} [{m}]", [(t, of(a, m), of(b, m)) for t, a, b in RATIOS], by_key)
    korvan = [key for key, _, kind, _ in CONTENDERS if kind == "korvanfhe"]
    print_ratios(f"against [{modules[0]}], N = 2^{log_n}",
                 [(f"{key} [{m}]", of(key, m), of(key, modules[0])) for m in modules[1:] for key in korvan], by_key)


def default_openfhe_python():
    candidate = os.path.join(ROOT, ".venv-openfhe", "bin", "python")
    return candidate if os.access(candidate, os.X_OK) else sys.executable


def pick_cpus(spec):
    if spec:
        return sorted(int(c) for c in spec.split(","))
    return sorted(os.sched_getaffinity(0))[:4]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sizes", default="13,14", help="log2 of the ring sizes (13 and/or 14)")
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--repeats", type=int, default=3,
                        help="calls in a row per turn, the fastest kept (default 3; 1 with --warmup-ms 0 times each "
                             "call right after the other contenders' turns, its caches and cores cold)")
    parser.add_argument("--warmup-ms", type=float, default=50.0,
                        help="untimed calls before each turn's timed ones, for that long (default 50)")
    parser.add_argument("--cpus", default="", help="cores to pin every contender to (default: the first 4 allowed)")
    parser.add_argument("--module", default="", help="folder holding the korvanfhe module (default: build/python)")
    parser.add_argument("--modules", default="",
                        help="several module folders (one build before a change, one after): each gets its korvanfhe "
                             "contenders in the same interleaving, titled by folder")
    parser.add_argument("--openfhe-python", default=default_openfhe_python(),
                        help="interpreter for OpenFHE's children (default: .venv-openfhe's if present, else this one)")
    parser.add_argument("--worker", choices=sorted(KINDS), help=argparse.SUPPRESS)
    parser.add_argument("--log-n", type=int, help=argparse.SUPPRESS)
    parser.add_argument("--threads", type=int, default=0, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.worker:
        worker(args.worker, args.log_n, args.threads, args.repeats, args.warmup_ms)
        return

    if args.module:
        os.environ["KORVAN_MODULE_DIR"] = os.path.abspath(args.module)  # the children inherit it
    modules = [m for m in args.modules.split(",") if m]
    cpus = pick_cpus(args.cpus)
    os.sched_setaffinity(0, cpus)  # the children inherit it
    turn = "one call" if args.repeats == 1 else f"the fastest of {args.repeats} calls in a row"
    if args.warmup_ms:
        turn += f" after {args.warmup_ms:g} ms of untimed calls"
    print(f"pinned to cores {cpus}; {args.rounds} interleaved rounds, {turn} per turn; medians in ms; "
          f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores at the start")
    for log_n in (int(s) for s in args.sizes.split(",")):
        if log_n not in PRIME_COUNTS:
            parser.error(f"no matched parameters for 2^{log_n}")
        children = []
        for key, title, kind, threads in CONTENDERS:
            if kind == "korvanfhe" and modules:
                children += [Child(f"{key}@{m}", f"{title} [{m}]", kind, threads, log_n, args.repeats, args.warmup_ms,
                                   module=os.path.abspath(m)) for m in modules]
            else:
                children.append(Child(key, title, kind, threads, log_n, args.repeats, args.warmup_ms,
                                      args.openfhe_python if kind == "openfhe" else None))
        for child in children:
            status = child.status
            if child.ready:
                print(f"  {child.title}: {status['ready']}; max error product {status['product_error']:.1e}, "
                      f"rotation {status['rotation_error']:.1e}")
            else:
                print(f"  {child.title}: not measured: {status['unavailable']}")
        time_in_turn([child for child in children if child.ready], [name for name, _ in OPERATIONS], args.rounds)
        print()
        print_tables(log_n, children, modules)


if __name__ == "__main__":
    main()
