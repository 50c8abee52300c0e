"""The module under misuse: every case runs in a child interpreter, so that
a crash fails its row instead of ending the run. Each row gives the exact
outcome: the repr of a result, or the exception's type and message (whole,
its first line, or its last line)."""

import os
import subprocess
import sys
import textwrap

import pytest

# What every child starts from: a small engine, a key, a ciphertext of 0.5 in
# every slot at the top level and one at level 1, and a scratch folder.
PRELUDE = textwrap.dedent("""
    import copy, os, pickle, resource, stat, struct, sys, tempfile
    import numpy as np
    import korvanfhe as k
    e = k.Engine(2)
    sk = e.create_secret_key()
    S = e.slot_count
    ct = e.encrypt(np.full(S, 0.5), sk)
    low = e.level_down(ct, 1)
    folder = tempfile.mkdtemp()

    def slots(text, n=3):
        # Decrypted values, rounded well above the noise (about 1e-8 here).
        return (np.round(e.decrypt(text, sk)[:n].real, 6) + 0.0).tolist()

    def mode(path):
        return oct(stat.S_IMODE(os.stat(path).st_mode))

    def outcome(call):
        try:
            return repr(call())
        except Exception as error:
            return f"{type(error).__name__}: {error}"

    class Huge:
        # len() says 2^31; every element read counts, by index or by iteration.
        reads = 0
        def __len__(self):
            return 2**31
        def __getitem__(self, i):
            Huge.reads += 1
            if i >= 2**31:
                raise IndexError(i)
            return 1.0
        def __iter__(self):
            Huge.reads += 1
            return iter([1.0])

    def huge(call):
        # Under a 4 GiB address-space cap: a copy or a reservation of 2^31
        # elements fails here instead of exhausting the machine.
        resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
        return outcome(call), Huge.reads

    # 2^31 elements in one word each (zero strides), of each dtype.
    def zero_stride(value, shape=2**31):
        return np.broadcast_to(value, shape)

    KINDS = ["secret_key", "public_key", "public_key_a", "public_key_b", "conjugation_key", "fixed_rotation_key",
             "rotation_key", "relinearization_key", "small_bootstrap_key", "bootstrap_key", "lossy_bootstrap_key",
             "plaintext", "ciphertext", "decrypted_share"]

    def null_paths():
        # What comes before the null byte names a file there to be read or replaced.
        e.write_secret_key(sk, folder + "/key")
        path = folder + "/key\\0.pub"
        return [path, path.encode(), bytearray(path.encode())]

    def writable():
        # An object of every kind but the three bootstrap keys, which only a
        # bootstrapping engine makes (the writer's own test covers their path).
        party = k.Engine(max_level=1, use_multiparty=True)
        party_sk = party.create_secret_key()
        pka = party.create_public_key_a()
        pkb = party.create_public_key_b(party_sk, pka)
        joint = party.encrypt([1.0], party.create_multiparty_public_key([pkb], pka))
        return {"secret_key": sk, "public_key": e.create_public_key(sk), "public_key_a": pka, "public_key_b": pkb,
                "conjugation_key": e.create_conjugation_key(sk),
                "fixed_rotation_key": e.create_fixed_rotation_key(sk, 1), "rotation_key": e.create_rotation_key(sk),
                "relinearization_key": e.create_relinearization_key(sk), "plaintext": e.encode([1.0]),
                "ciphertext": ct, "decrypted_share": party.individual_decrypt(joint, party_sk)}

    class Reentrant:
        # A factor whose conversion multiplies again, `depth` levels deep
        # (without end for None); every conversion is counted.
        conversions = 0
        def __init__(self, depth=None):
            self.depth = depth
        def __float__(self):
            Reentrant.conversions += 1
            if self.depth != 0:
                e.multiply(ct, Reentrant(None if self.depth is None else self.depth - 1))
            return 2.0

    def with_third_polynomial(text, repeated):
        # The one-unit text's bytes with a third polynomial: its second
        # repeated, or zeros; the unit's checksum adds the count and the words.
        data = bytearray(e.serialize_ciphertext(text))
        units, ints = struct.unpack_from("<HI", data, 8)
        at = 14 + units + 4 * ints
        size = data[at + 5] * (1 << data[6]) * 8
        second = at + 19 + size
        third = bytes(data[second:second + size]) if repeated else bytes(size)
        data[at + 6] = 3
        checksum = struct.unpack_from("<Q", data, at + 11)[0] + 1 + sum(struct.unpack(f"<{size // 8}Q", third))
        struct.pack_into("<Q", data, at + 11, checksum % 2**64)
        return e.deserialize_ciphertext(bytes(data[:second + size]) + third + bytes(data[second + size:]))

    def relinearized_agrees(text, reference):
        # The relinearised text decrypts as the three-polynomial reference
        # does, up to the key switch's noise relative to the largest value.
        relinearized = e.relinearize(text, e.create_relinearization_key(sk))
        values = e.decrypt(reference, sk)
        error = np.abs(e.decrypt(relinearized, sk) - values).max() / max(1.0, np.abs(values).max())
        return text.level, relinearized.level, relinearized.polynomial_count, bool(error < 1e-6)

    def unpicklable(x, how):
        return outcome(how) == f"TypeError: cannot pickle 'korvanfhe.{type(x).__name__}' object"

    # Engine(1): its top level 1 holds values up to about 3.49e303 once scaled.
    e1 = k.Engine(1)
    sk1 = e1.create_secret_key()
    ct1 = e1.encrypt([0.5], sk1)
""")

RUNNER = textwrap.dedent("""
    try:
        result = repr(eval(sys.argv[1]))
    except Exception as error:
        result = f"{type(error).__name__}: {error}"
    print(result)
""")

EMPTY = "object holds nothing: keys and texts come only from Engine methods, engines from Engine(...)."
COMPLEX = ("is the complex number {}; no form of multiply takes a complex scalar (give complex values as a list "
           "or an array).")
TOO_LARGE = ": the input contains a value that is too large for the modulus."
SCALAR_TOO_LARGE = ": the given double scalar is not finite or too large."
NOT_FINITE = ": the input contains a value that is not finite."
NO_FORM = "TypeError: create_secret_key(): incompatible function arguments. The following argument types are supported:"
HUGE = "ValueError: cannot create std::vector larger than max_size()"
NULL_PATH = "The given file path contains a null byte."
HELD = "TypeError: 'PyCapsule' object is not subscriptable"

# Secret-key bytes with the rescaled bit added to the unit's flags and to its
# checksum, which adds the fields up: the reader's checks must catch it.
RESCALED_KEY = ("(lambda b: b[:15] + struct.pack('<H', struct.unpack_from('<H', b, 15)[0] | 4) + b[17:26]"
                " + struct.pack('<Q', struct.unpack_from('<Q', b, 26)[0] + 4) + b[34:])"
                "(bytes(e.serialize_secret_key(sk)))")

# A bootstrap engine's small bootstrap key, written, with its two unit records
# (after the 14-byte header and the two type bytes; each 19 bytes, then 8 per
# coefficient, limb and polynomial) put together by {} (a function of the
# first and the second), and read back by the same engine.
SMALL_KEY_REARRANGED = (
    "(lambda b, n: B.deserialize_small_bootstrap_key(b[:16] + ({})(b[16:16 + n], b[16 + n:])))"
    "(*(lambda b: (b, 19 + 8 * (1 << b[6]) * b[21] * b[22]))"
    "(bytes((B := k.Engine(slot_count=8, use_bootstrap=True)).serialize_small_bootstrap_key("
    "B.create_small_bootstrap_key(B.create_secret_key())))))")

KEY_CLASSES = ["SecretKey", "PublicKey", "PublicKeyA", "PublicKeyB", "RelinearizationKey", "ConjugationKey",
               "FixedRotationKey", "RotationKey", "BootstrapKey", "LossyBootstrapKey", "SmallBootstrapKey"]
TEXT_CLASSES = ["Plaintext", "Ciphertext", "DecryptedShare"]

# name: (expression, how to compare ("==" whole, "^" first line, "$" last line), expected)
CASES = {
    # Instances made with __new__ hold nothing: refused, never dereferenced.
    **{f"empty {name}": (f"k.{name}.__new__(k.{name}).nbytes", "==", f"TypeError: {name} {EMPTY}")
       for name in KEY_CLASSES},
    **{f"empty {name}": (f"len(k.{name}.__new__(k.{name}))", "==", f"TypeError: {name} {EMPTY}")
       for name in TEXT_CLASSES},
    "empty Engine": ("k.Engine.__new__(k.Engine).slot_count", "==", f"TypeError: Engine {EMPTY}"),
    "empty Engine method": ("k.Engine.__new__(k.Engine).create_secret_key()", "==", f"TypeError: Engine {EMPTY}"),
    "empty ciphertext argument": ("e.decrypt(k.Ciphertext.__new__(k.Ciphertext), sk)", "==",
                                  f"TypeError: Ciphertext {EMPTY}"),
    "empty key argument": ("e.encrypt([1.0], k.SecretKey.__new__(k.SecretKey))", "==",
                           f"TypeError: SecretKey {EMPTY}"),
    "class call": ("k.SecretKey()", "==", "TypeError: korvanfhe.SecretKey: No constructor defined!"),

    # One-shot iterables are taken once, before any overload is tried.
    "generator encrypted": ("slots(e.encrypt((v for v in [1.0, 2.0]), sk))", "==", "[1.0, 2.0, 0.0]"),
    "iterator encrypted": ("slots(e.encrypt(iter([1.0, 2.0]), sk))", "==", "[1.0, 2.0, 0.0]"),
    "map encrypted": ("slots(e.encrypt(map(float, [3, 4]), sk))", "==", "[3.0, 4.0, 0.0]"),
    "generator multiplied": ("slots(e.multiply(ct, (v for v in [2.0, 4.0])))", "==", "[1.0, 2.0, 0.0]"),
    "generator weighted sum": ("slots(e.weighted_sum((c for c in [ct]), iter([1.0, 2.0])))", "==",
                               "[2.0, 2.0, 2.0]"),

    # Arguments are prepared alike by position and by name, whatever the
    # engine's place in an unbound call.
    "generator by keyword, engine last": (
        "slots(k.Engine.encrypt(array=(v for v in [1.0, 2.0]), self=e, secret_key=sk))", "==", "[1.0, 2.0, 0.0]"),
    "complex factor by keyword, engine in the middle": (
        "k.Engine.multiply(constant=np.complex128(2 + 3j), self=e, ciphertext=ct)", "==",
        "TypeError: multiply(): argument 'constant' " + COMPLEX.format("np.complex128(2+3j)")),
    # Each argument is converted once per call: a conversion that calls the
    # method again costs one call per level, and without end stops at
    # Python's recursion limit.
    "re-entrant factor converted once per level": ("(slots(e.multiply(ct, Reentrant(12))), Reentrant.conversions)",
                                                   "==", "([1.0, 1.0, 1.0], 13)"),
    # Python words the message by where the limit is met; the type is the point.
    "re-entrant factor without end": ("outcome(lambda: e.multiply(ct, Reentrant())).split(':')[0]", "==",
                                      "'RecursionError'"),
    # A keyword name that is not UTF-8 text is a keyword no member takes.
    "non-UTF-8 keyword, engine method": ("e.decrypt(ct, sk, **{'\\udcff': 1})", "==",
                                         "TypeError: decrypt() got an unexpected keyword argument '\\udcff'"),
    "non-UTF-8 keyword, engine constructor": ("k.Engine(2, **{'\\udcff': 1})", "==",
                                              "TypeError: __init__() got an unexpected keyword argument '\\udcff'"),
    "non-UTF-8 keyword, property getter": ("k.Ciphertext.level.fget(ct, **{'\\udcff': 1})", "==",
                                           "TypeError: level() got an unexpected keyword argument '\\udcff'"),
    "non-UTF-8 keyword, text method": ("ct.__len__(**{'\\udcff': 1})", "==",
                                       "TypeError: __len__() got an unexpected keyword argument '\\udcff'"),

    # Scalars are scalars: a 0-d array or a complex number without imaginary
    # part is the real scalar; anything else with no scalar form is refused.
    "0-d array factor": ("slots(e.multiply(ct, np.array(2.0)))", "==", "[1.0, 1.0, 1.0]"),
    "0-d int array factor": ("slots(e.multiply(np.array(3), ct))", "==", "[1.5, 1.5, 1.5]"),
    "real complex factor": ("slots(e.multiply(ct, 2 + 0j))", "==", "[1.0, 1.0, 1.0]"),
    "real complex64 addend": ("slots(e.add(ct, np.complex64(1)))", "==", "[1.5, 1.5, 1.5]"),
    "complex factor": ("e.multiply(ct, 2 + 1j)", "==", "TypeError: multiply(): argument 2 " + COMPLEX.format("(2+1j)")),
    "complex 0-d array factor": ("e.multiply(np.array(1j), ct)", "==",
                                 "TypeError: multiply(): argument 1 " + COMPLEX.format("1j")),
    "numpy complex factor": ("e.multiply(ct, np.complex128(0.5 - 2j))", "==",
                             "TypeError: multiply(): argument 2 " + COMPLEX.format("np.complex128(0.5-2j)")),
    "scalar to encode": ("e.encode(2.0)", "^", "TypeError: encode(): incompatible function arguments. "
                         "The following argument types are supported:"),
    "scalar secret coefficients": ("e.create_secret_key(1.0)", "^", "TypeError: create_secret_key(): incompatible "
                                   "function arguments. The following argument types are supported:"),

    # The argument no overload could take is named.
    "None key": ("e.encrypt([1.0], None)", "$",
                 "encrypt(): argument 2 is None; expected korvanfhe.PublicKey or korvanfhe.SecretKey."),
    "wrong class": ("e.encrypt([1.0], ct)", "$",
                    "encrypt(): argument 2 is a korvanfhe.Ciphertext; expected korvanfhe.PublicKey or "
                    "korvanfhe.SecretKey."),
    "None by keyword": ("e.decrypt(ct, secret_key=None)", "$",
                        "decrypt(): argument 'secret_key' is None; expected korvanfhe.SecretKey."),

    # Values whose scaled magnitude the modulus cannot hold, before any work.
    "huge value encoded": ("e.encode([1e300])", "==", "RuntimeError: Encode Double Vector" + TOO_LARGE),
    "huge complex encoded": ("e.encode(np.array([1e300j]))", "==",
                             "RuntimeError: Encode Complex Double Vector" + TOO_LARGE),
    "huge value encrypted": ("e.encrypt([1e300], sk)", "==",
                             "RuntimeError: Encrypt Double Vector With Secret Key" + TOO_LARGE),
    "huge array factor": ("e.multiply(ct, np.full(S, 1e300))", "==",
                          "RuntimeError: Multiply Ciphertext And Double Vector" + TOO_LARGE),
    "huge scalar factor": ("e.multiply(low, 1e30)", "==",
                           "RuntimeError: Multiply Ciphertext And Double Scalar" + SCALAR_TOO_LARGE),
    "huge scalar addend": ("e.add(1e300, ct)", "==", "RuntimeError: Add Double Scalar And Ciphertext" + SCALAR_TOO_LARGE),
    "large scalar that fits": ("slots(e.multiply(ct, 1e15), 1)", "==", "[500000000000000.0]"),
    "scalar whose product cannot fit": ("e.multiply(ct, 1e20)", "==",
                                        "RuntimeError: Multiply Ciphertext And Double Scalar" + SCALAR_TOO_LARGE),
    "NaN addend": ("e.add(ct, float('nan'))", "==", "RuntimeError: Add Ciphertext And Double Scalar" + NOT_FINITE),
    "infinite vector": ("e.encode([float('inf')])", "==", "RuntimeError: Encode Double Vector" + NOT_FINITE),

    # Finite values whose scaled coefficients no word holds, in either sign,
    # on every path that encodes them (Engine(1), level 1).
    "1e308 encoded": ("e1.encode([1e308])", "==", "RuntimeError: Encode Double Vector" + TOO_LARGE),
    "-1e308 encoded": ("e1.encode([-1e308])", "==", "RuntimeError: Encode Double Vector" + TOO_LARGE),
    "-1e308 complex encoded at level 1": ("e1.encode(np.array([-1e308j]), 1)", "==",
                                          "RuntimeError: Encode Complex Double Vector" + TOO_LARGE),
    "1e308 encrypted at level 1": ("e1.encrypt([0.0, 1e308], sk1, 1)", "==",
                                   "RuntimeError: Encrypt Double Vector With Secret Key" + TOO_LARGE),
    "-1e308 complex encrypted": ("e1.encrypt([-1e308 + 0j], e1.create_public_key(sk1))", "==",
                                 "RuntimeError: Encrypt Complex Double Vector" + TOO_LARGE),
    "1e308 added": ("e1.add(ct1, np.array([1e308]))", "==",
                    "RuntimeError: Add Ciphertext And Double Vector" + TOO_LARGE),
    "-1e308 subtracted from": ("e1.subtract([-1e308], ct1)", "==",
                               "RuntimeError: Subtract Double Vector By Ciphertext" + TOO_LARGE),
    "-1e308 complex factor": ("e1.multiply(ct1, np.array([-1e308 + 1j]))", "==",
                              "RuntimeError: Multiply Ciphertext And Complex Double Vector" + TOO_LARGE),
    "1e308 weight": ("e1.weighted_sum([ct1], [0.0, 1e308])", "==",
                     "RuntimeError: Multiply Unit Ciphertext And Double Scalar" + SCALAR_TOO_LARGE),
    "-1e308 constant weight": ("e1.weighted_sum([ct1], [-1e308, 1.0])", "==",
                               "RuntimeError: Add Unit Ciphertext And Double Scalar" + SCALAR_TOO_LARGE),
    "-1e308 coefficient": ("e1.evaluate_polynomial(ct1, [0.0, -1e308], e1.create_relinearization_key(sk1))", "==",
                           "RuntimeError: Multiply Unit Ciphertext And Double Scalar" + SCALAR_TOO_LARGE),
    "1e308 Chebyshev coefficient": ("e1.evaluate_chebyshev_polynomial(ct1, [1e308, 1.0], "
                                    "e1.create_relinearization_key(sk1))", "==",
                                    "RuntimeError: Add Unit Ciphertext And Double Scalar" + SCALAR_TOO_LARGE),
    # numpy would cast these to an arbitrary int64 word: they match no form.
    **{f"{name} secret coefficient": (f"e1.create_secret_key(np.array([0.0, {value}]))", "^", NO_FORM)
       for name, value in [("1e308", "1e308"), ("-1e308", "-1e308"), ("NaN", "np.nan"), ("2^63", "2.0**63")]},
    "-2^63 secret coefficient": ("e1.create_secret_key(np.array([-2.0**63, 1.5])).level", "==", "1"),

    # More elements than an int counts: refused before any is copied or read.
    "huge array encoded": ("huge(lambda: e.encode(zero_stride(1.0)))", "==", f"('{HUGE}', 0)"),
    "huge 2-d array encoded at a level": ("huge(lambda: e.encode(zero_stride(1.0, (2**16, 2**15)), 1))", "==",
                                          f"('{HUGE}', 0)"),
    "huge float32 array encrypted": ("huge(lambda: e.encrypt(zero_stride(np.float32(1)), sk))", "==",
                                     f"('{HUGE}', 0)"),
    "huge complex array encrypted at a level": ("huge(lambda: e.encrypt(zero_stride(1j), sk, 1))", "==",
                                                f"('{HUGE}', 0)"),
    "huge sequence encoded": ("huge(lambda: e.encode(Huge()))", "==", f"('{HUGE}', 0)"),
    "huge sequence encrypted": ("huge(lambda: e.encrypt(Huge(), sk))", "==", f"('{HUGE}', 0)"),
    "huge iterator encrypted": ("huge(lambda: e.encrypt(iter(range(2**31)), sk))", "==", f"('{HUGE}', 0)"),
    "huge array added": ("huge(lambda: e.add(ct, zero_stride(1.0)))", "==", f"('{HUGE}', 0)"),
    "huge sequence subtracted from": ("huge(lambda: e.subtract(Huge(), ct))", "==", f"('{HUGE}', 0)"),
    "huge complex factor": ("huge(lambda: e.multiply(zero_stride(np.complex64(1j)), ct))", "==", f"('{HUGE}', 0)"),
    "huge secret coefficients": ("huge(lambda: e.create_secret_key(zero_stride(np.int8(1)), 1))", "==",
                                 f"('{HUGE}', 0)"),
    "huge weights": ("huge(lambda: e.weighted_sum([ct], Huge()))", "==", f"('{HUGE}', 0)"),
    "huge integer coefficients": ("huge(lambda: e.evaluate_polynomial(ct, Huge(), e.create_relinearization_key(sk)))",
                                  "==", f"('{HUGE}', 0)"),
    "huge rotation steps": ("huge(lambda: e.rotate_batch(ct, e.create_rotation_key(sk), Huge()))", "==",
                            f"('{HUGE}', 0)"),
    "huge key list": ("huge(lambda: e.rotate_batch(ct, Huge()))", "==", f"('{HUGE}', 0)"),
    "huge text list": ("huge(lambda: e.vstack(Huge()))", "==", f"('{HUGE}', 0)"),

    # A null byte would cut a path and name another file: every reading and
    # writing method refuses it, whatever the path's type, and nothing appears.
    "null byte in read paths": ("{outcome(lambda: getattr(e, 'read_' + kind)(path)) for kind in KINDS"
                                " for path in null_paths()}", "==", f"{{'ValueError: {NULL_PATH}'}}"),
    "null byte in write paths": ("(paths := null_paths(), {outcome(lambda: getattr(e, 'write_' + kind)(x, path))"
                                 " for kind, x in writable().items() for path in paths}, os.listdir(folder),"
                                 " open(folder + '/key', 'rb').read() == e.serialize_secret_key(sk))[1:]",
                                 "==", f"({{'ValueError: {NULL_PATH}'}}, ['key'], True)"),

    # A text at the extra top level with three polynomials (the engine never
    # makes one; a file can hold one) is relinearised as rotations treat such
    # a text: one level down first, under the keys of that level.
    "top-level three-polynomial text relinearised": (
        "(x := with_third_polynomial(ct, repeated=False), relinearized_agrees(x, x),"
        " slots(e.relinearize(x, e.create_relinearization_key(sk))))[1:]", "==", "((2, 1, 2, True), [0.5, 0.5, 0.5])"),
    # Its words stand for values beyond what level 1 holds: the reference is
    # the text levelled down, still of three polynomials.
    "top-level three-polynomial text with its second polynomial repeated relinearised": (
        "(x := with_third_polynomial(ct, repeated=True), relinearized_agrees(x, e.level_down(x, 1)))[1]", "==",
        "(2, 1, 2, True)"),

    # Getters refuse a missing engine as every other getter does.
    **{f"{name} of None": (f"k.Engine.{name}.fget(None)", "^",
                           "TypeError: (): incompatible function arguments. The following argument types are "
                           "supported:") for name in ("slot_count", "max_level")},

    # No object of the module pickles or copies under any protocol: they are
    # saved with the engine's serialize_* and write_* methods.
    "pickled under every protocol": ("{unpicklable(x, lambda: pickle.dumps(x, p)) for x in [e, *writable().values()]"
                                     " for p in range(pickle.HIGHEST_PROTOCOL + 1)}", "==", "{True}"),
    "copied": ("{unpicklable(x, lambda: how(x)) for x in [e, *writable().values()] for how in (copy.copy, copy.deepcopy)}",
               "==", "{True}"),
    "reduced": ("{unpicklable(x, x.__reduce__) for x in [e, *writable().values()]}", "==", "{True}"),

    # The overload sets are reached only through the public methods, which
    # prepare the arguments first.
    "no unprepared overload set": ("sorted(name for name in dir(k.Engine) if hasattr(e, '_' + name))", "==", "[]"),
    # Nor behind a member's __self__, which holds what the member wraps as
    # nothing that can be called or indexed.
    "generator encrypted behind __self__": (
        "slots(k.Engine.encrypt.__self__[0].__self__[0](e, (v for v in [1.0, 2j, 3.0, 4.0]), sk))", "==", HELD),
    "complex factor behind __self__": (
        "slots(k.Engine.multiply.__self__[0].__self__[0](e, ct, np.complex128(2 + 3j)))", "==", HELD),
    "non-UTF-8 keyword behind __self__": ("k.Ciphertext.level.fget.__self__[0](ct, **{'\\udcff': 1})", "==", HELD),

    # A read object is usable or refused with the reader's message.
    "rescaled secret key read": (f"e.create_public_key(e.deserialize_secret_key({RESCALED_KEY}))", "==",
                                 "RuntimeError: Flags mismatch"),

    # A small bootstrap key's switching keys out of place (they differ in
    # their levels only) are refused by the reader, not left to crash the
    # mod raise.
    "small bootstrap key read swapped": (SMALL_KEY_REARRANGED.format("lambda first, second: second + first"), "==",
                                         "RuntimeError: Key level mismatch"),
    "small bootstrap key read with its first key twice": (
        SMALL_KEY_REARRANGED.format("lambda first, second: first + first"), "==", "RuntimeError: Key level mismatch"),

    # Writing keeps what the path names.
    "written through a link": ("(os.symlink('target', folder + '/link'), e.write_secret_key(sk, folder + '/link'),"
                               " os.path.islink(folder + '/link'), mode(folder + '/target'))[2:]", "==",
                               "(True, '0o600')"),
    "mode kept": ("(e.write_ciphertext(ct, folder + '/ct'), os.chmod(folder + '/ct', 0o640),"
                  " e.write_ciphertext(ct, folder + '/ct'), mode(folder + '/ct'))[3]", "==", "'0o640'"),
    "secret key stays owner-only": ("(e.write_ciphertext(ct, folder + '/sk'), os.chmod(folder + '/sk', 0o644),"
                                    " e.write_secret_key(sk, folder + '/sk'), mode(folder + '/sk'))[3]", "==",
                                    "'0o600'"),
}


def run_child(expression, definitions=""):
    process = subprocess.run([sys.executable, "-c", PRELUDE + definitions + RUNNER, expression], capture_output=True,
                             text=True, timeout=300, env=dict(os.environ))
    assert process.returncode == 0, f"the child ended with {process.returncode}: {process.stderr[-3000:]}"
    return process.stdout.rstrip("\n")


@pytest.mark.parametrize("expression, compare, expected", CASES.values(), ids=CASES.keys())
def test_misuse(expression, compare, expected):
    outcome = run_child(expression)
    if compare == "==":
        assert outcome == expected
    elif compare == "^":
        assert outcome.splitlines()[0] == expected, outcome
    else:
        assert outcome.splitlines()[-1] == expected, outcome


# Objects read back as written, and with the state word, back-end index and
# level of their first unit edited (checksum kept) as far as the reader
# accepts them: levels 0 and top, products not yet rescaled, complex, NTT and
# multiparty flags, a long text whose units disagree. Every operation on them
# either works (and its result decrypts or decodes) or is refused in the
# library's own words, never with a standard-library text and never by a crash.
READ_OBJECTS = textwrap.dedent("""
    rlk = e.create_relinearization_key(sk)
    ck, frk, rk = e.create_conjugation_key(sk), e.create_fixed_rotation_key(sk, 1), e.create_rotation_key(sk)
    pt = e.encode([0.25])
    product = e.multiply(ct, ct)
    SOURCES = {
        "ciphertext": [ct, low, e.level_down(ct, 0), product, e.rescale(e.multiply(ct, ct, rlk)),
                       e.encrypt([1j], sk), e.encrypt(np.ones(2 * S), sk)],
        "plaintext": [pt, e.level_down(pt, 0), e.encode([1j], 0)],
        "relinearization_key": [rlk, e.create_relinearization_key(sk, 0)],
        "rotation_key": [e.create_rotation_key(sk, 0)],
        "fixed_rotation_key": [e.create_fixed_rotation_key(sk, 2, 0)],
        "conjugation_key": [e.create_conjugation_key(sk, 0)],
        "secret_key": [sk, e.create_secret_key(0)],
    }
    OPERATIONS = {
        "ciphertext": [
            lambda x: e.decrypt(x, sk), lambda x: e.decrypt_to_plaintext(x, sk), lambda x: e.add(x, ct),
            lambda x: e.add(x, x), lambda x: e.subtract(low, x), lambda x: e.add(x, [1.0]), lambda x: e.add(1.0, x),
            lambda x: e.multiply(x, ct), lambda x: e.multiply(x, x, rlk), lambda x: e.square(x, rlk),
            lambda x: e.multiply(x, [2.0]), lambda x: e.multiply(2.0, x), lambda x: e.multiply(x, 3),
            lambda x: e.multiply(x, pt), lambda x: e.relinearize(x, rlk), e.rescale, lambda x: e.level_down(x, 0),
            e.negate, lambda x: e.rotate(x, frk), lambda x: e.rotate(x, rk, 3), lambda x: e.rotate_batch(x, rk, [1, 2]),
            lambda x: e.conjugate(x, ck), lambda x: e.sum(x, rk), lambda x: e.sum(x, 0), e.ntt, e.intt, e.clone,
            lambda x: e.vstack([x, ct]), lambda x: e.weighted_sum([x, ct], [0.5, 1.0, 2.0]),
            lambda x: e.weighted_sum([x], [1, 2]), lambda x: e.make_power_basis(x, 3, rlk),
            lambda x: e.evaluate_polynomial(x, [1.0, 0.5, 0.25], rlk), e.serialize_ciphertext],
        "plaintext": [
            e.decode, lambda x: e.encrypt(x, sk), lambda x: e.add(ct, x), lambda x: e.subtract(x, ct),
            lambda x: e.multiply(x, ct), e.rescale, lambda x: e.level_down(x, 0), lambda x: e.rotate(x, 1),
            e.conjugate, e.ntt, e.intt, e.clone],
        "relinearization_key": [lambda y: e.relinearize(product, y), lambda y: e.square(low, y)],
        "rotation_key": [lambda y: e.rotate(ct, y, 1), lambda y: e.sum(low, y)],
        "fixed_rotation_key": [lambda y: e.rotate(ct, y), lambda y: e.rotate_batch(low, [frk, y])],
        "conjugation_key": [lambda y: e.conjugate(ct, y)],
        "secret_key": [lambda y: e.decrypt(ct, y), lambda y: e.encrypt([1.0], y), e.create_relinearization_key,
                       lambda y: e.create_rotation_key(y, 1)],
    }

    def edited(data, flags, index_step, level_step):
        data = bytearray(data)
        units, ints = struct.unpack_from("<HI", data, 8)
        at = 14 + units + 4 * ints
        old = struct.unpack_from("<HHB", data, at)
        new = (old[0] ^ flags, (old[1] + index_step) % 2**16, (old[2] + level_step) % 2**8)
        struct.pack_into("<HHB", data, at, *new)
        checksum = struct.unpack_from("<Q", data, at + 11)[0]
        struct.pack_into("<Q", data, at + 11, (checksum + sum(new) - sum(old)) % 2**64)
        return bytes(data)

    def in_own_words():
        messages, levels = set(), set()
        for kind, sources in SOURCES.items():
            for source in sources:
                data = bytes(getattr(e, "serialize_" + kind)(source))
                for flags in (0, 1, 2, 4, 16):
                    for index_step in (-2, -1, 0, 1, 2):
                        for level_step in (-1, 0, 1):
                            try:
                                x = getattr(e, "deserialize_" + kind)(edited(data, flags, index_step, level_step))
                            except Exception as error:
                                messages.add(f"{type(error).__name__}: {error}")
                                continue
                            levels.add((kind, getattr(x, "level", None), (flags, index_step, level_step) != (0, 0, 0)))
                            for operation in OPERATIONS[kind]:
                                try:
                                    result = operation(x)
                                    if isinstance(result, k.Ciphertext):
                                        e.decrypt(result, sk)
                                    elif isinstance(result, k.Plaintext):
                                        e.decode(result)
                                except Exception as error:
                                    messages.add(f"{type(error).__name__}: {error}")
        return sorted(messages), sorted(levels, key=repr)
""")

INTERNAL = ["map::at", "_M_", "vector::", "basic_string", "std::", "bad_alloc", "Caught an unknown", "stoi", "stol"]


def test_read_objects_are_refused_in_the_librarys_own_words():
    messages, levels = eval(run_child("in_own_words()", READ_OBJECTS))
    assert messages, "nothing was refused"
    for message in messages:
        assert not any(text in message for text in INTERNAL), message
    # The edits reached the operations: edited texts at level 0 and at the top were read.
    for kind in ("ciphertext", "plaintext"):
        assert {(kind, 0, True), (kind, 2, True)} <= set(levels), levels
