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
    import os, stat, struct, sys, tempfile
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


def run_child(expression):
    process = subprocess.run([sys.executable, "-c", PRELUDE + RUNNER, expression], capture_output=True, text=True,
                             timeout=300, env=dict(os.environ))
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
