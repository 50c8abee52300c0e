"""The module itself: its classes, their members and their registration order."""

import gc
import glob
import json
import os
import re
import shutil
import subprocess
import sys

import pytest

import korvanfhe

CLASSES = [
    "SecretKey", "PublicKey", "PublicKeyA", "PublicKeyB", "RelinearizationKey", "ConjugationKey",
    "FixedRotationKey", "RotationKey", "BootstrapKey", "LossyBootstrapKey", "SmallBootstrapKey",
    "Plaintext", "Ciphertext", "DecryptedShare", "Engine",
]

SIZES = ["nbytes", "serialized_nbytes"]
MEMBERS = {
    "SecretKey": ["level"] + SIZES,
    "PublicKey": ["level"] + SIZES,
    "PublicKeyA": ["level"] + SIZES,
    "PublicKeyB": ["level"] + SIZES,
    "RelinearizationKey": ["level"] + SIZES,
    "ConjugationKey": ["level"] + SIZES,
    "FixedRotationKey": ["level", "delta"] + SIZES,
    "RotationKey": ["level"] + SIZES,
    "BootstrapKey": SIZES,
    "LossyBootstrapKey": SIZES,
    "SmallBootstrapKey": SIZES,
    "Plaintext": ["level"] + SIZES,
    "Ciphertext": ["level", "polynomial_count"] + SIZES,
    "DecryptedShare": ["level"] + SIZES,
}

# Engine's methods in registration order, with their overload counts.
ENGINE_METHODS = [
    ("create_secret_key", 4), ("create_public_key", 2), ("create_public_key_a", 2),
    ("create_public_key_b", 2), ("create_multiparty_public_key", 2), ("create_conjugation_key", 2),
    ("create_individual_conjugation_key", 2), ("create_multiparty_conjugation_key", 2),
    ("create_relinearization_key", 2), ("create_individual_relinearization_key", 2),
    ("create_multiparty_relinearization_key", 2), ("create_fixed_rotation_key", 2),
    ("create_individual_fixed_rotation_key", 2), ("create_multiparty_fixed_rotation_key", 2),
    ("create_rotation_key", 2), ("create_individual_rotation_key", 2), ("create_multiparty_rotation_key", 2),
    ("create_small_bootstrap_key", 1), ("create_bootstrap_key", 1), ("create_lossy_bootstrap_key", 1),
    ("encode", 4), ("decode", 1), ("encrypt", 10), ("decrypt", 1), ("decrypt_to_plaintext", 1),
    ("individual_decrypt", 1), ("multiparty_decrypt", 1), ("multiparty_decrypt_to_plaintext", 1),
    ("add", 8), ("subtract", 7), ("multiply", 12), ("square", 2), ("multiply_imaginary_integer", 2),
    ("relinearize", 1),
    ("conjugate", 2), ("rotate", 3), ("rotate_batch", 2), ("rescale", 2), ("ntt", 2), ("intt", 2),
    ("level_down", 2), ("negate", 1), ("clone", 2), ("bootstrap", 2), ("lossy_bootstrap", 2), ("mod_raise", 3),
    ("make_power_basis", 1), ("make_chebyshev_basis", 1), ("weighted_sum", 2), ("evaluate_polynomial", 2),
    ("evaluate_chebyshev_polynomial", 2), ("sum", 2), ("vstack", 1),
]
# Reading and writing, last: read_/write_ of every kind, then serialize_ and
# deserialize_ (a bytes and a bytearray overload) of every kind.
IO_KINDS = [
    "secret_key", "public_key", "public_key_a", "public_key_b", "conjugation_key", "fixed_rotation_key",
    "rotation_key", "relinearization_key", "small_bootstrap_key", "bootstrap_key", "lossy_bootstrap_key",
    "plaintext", "ciphertext", "decrypted_share",
]
ENGINE_METHODS += [(f"{verb}_{kind}", 1) for kind in IO_KINDS for verb in ("read", "write")]
ENGINE_METHODS += [(name, count) for kind in IO_KINDS
                   for name, count in ((f"serialize_{kind}", 1), (f"deserialize_{kind}", 2))]


def own_names(cls):
    return [name for name in vars(cls) if not name.startswith("_")]


def overload_signatures(function):
    """pybind11's signature lines, one per overload, in the order tried."""
    doc = function.__doc__
    if "Overloaded function." not in doc:
        return [doc.splitlines()[0]]
    return re.findall(rf"^\d+\. ({function.__name__}\(.*)$", doc, re.MULTILINE)


def test_module_holds_the_fifteen_classes_in_order():
    assert [name for name in vars(korvanfhe) if not name.startswith("__")] == CLASSES
    assert all(isinstance(getattr(korvanfhe, name), type) for name in CLASSES)


@pytest.mark.parametrize("name", CLASSES[:-1])
def test_key_and_text_classes_have_their_members_and_no_constructor(name):
    cls = getattr(korvanfhe, name)
    assert own_names(cls) == MEMBERS[name]
    assert ("__len__" in vars(cls)) == (name in ("Plaintext", "Ciphertext", "DecryptedShare"))
    with pytest.raises(TypeError, match="No constructor defined"):
        cls()


def test_engine_members_are_registered_in_order():
    names = [name for name, _ in ENGINE_METHODS] + ["slot_count", "max_level"]
    assert own_names(korvanfhe.Engine) == names
    counts = [(name, len(overload_signatures(getattr(korvanfhe.Engine, name)))) for name, _ in ENGINE_METHODS]
    assert counts == ENGINE_METHODS
    assert len(overload_signatures(korvanfhe.Engine.__init__)) == 4


def test_multiply_overloads_keep_their_order():
    signatures = overload_signatures(korvanfhe.Engine.multiply)
    names = [tuple(re.findall(r"(\w+): ", line)[1:]) for line in signatures]
    assert names == [
        ("ciphertext1", "ciphertext2"),
        ("ciphertext1", "ciphertext2", "relinearization_key"),
        ("ciphertext", "plaintext"),
        ("plaintext", "ciphertext"),
        ("ciphertext", "constant"), ("constant", "ciphertext"),
        ("ciphertext", "constant"), ("constant", "ciphertext"),
        ("ciphertext", "array"), ("array", "ciphertext"),
        ("ciphertext", "array"), ("array", "ciphertext"),
    ]
    kinds = ["SupportsFloat", "SupportsFloat", "SupportsInt", "SupportsInt",
             "numpy.float64", "numpy.float64", "numpy.complex128", "numpy.complex128"]
    assert all(kind in line for kind, line in zip(kinds, signatures[4:]))
    assert "SupportsInt" not in signatures[4] and "SupportsFloat" not in signatures[6]


def test_nothing_callable_lies_behind_a_member():
    # A member wraps pybind11's function, which skips the argument step and
    # the keyword guard: __self__ (and the tuples in it) and the referents the
    # collector sees, three steps deep, must lead to nothing else to call.
    classes = [getattr(korvanfhe, name) for name in CLASSES]
    members = []
    for cls in classes:
        for member in vars(cls).values():
            members.append(member)
            members += [getattr(member, name) for name in ("__func__", "fget", "fset") if hasattr(member, name)]
    own = {id(x) for x in classes + members}

    def next_to(x):
        found = gc.get_referents(x)
        if hasattr(x, "__self__"):
            found.append(x.__self__)
        return found

    behind = {}
    for member in members:
        reached = [member]
        for _ in range(3):
            reached = [y for x in reached for y in next_to(x) if id(y) not in own]
            behind.update((id(y), f"{y!r} behind {member!r}") for y in reached if callable(y))
    assert sorted(behind.values()) == []


def test_entry_point_is_the_only_exported_symbol():
    if shutil.which("nm") is None:
        pytest.skip("nm is not installed")
    listing = subprocess.run(["nm", "-D", "--defined-only", korvanfhe.__file__],
                             capture_output=True, text=True, check=True).stdout
    assert [line.split()[-1] for line in listing.splitlines()] == ["PyInit_korvanfhe"]


def other_interpreters():
    """Every other CPython this machine has under pyenv."""
    root = os.environ.get("PYENV_ROOT", os.path.expanduser("~/.pyenv"))
    found = []
    for path in sorted(glob.glob(os.path.join(root, "versions", "3.*", "bin", "python3.*"))):
        if re.fullmatch(r"python3\.\d+", os.path.basename(path)) and not path.endswith("python3.12"):
            found.append(path)
    return found


@pytest.mark.parametrize("interpreter", other_interpreters() or [None])
def test_other_interpreter_versions_are_refused(interpreter):
    if interpreter is None:
        pytest.skip("no other CPython on this machine")
    # The built file itself, loaded by path: its name carries the 3.12 tag.
    # Lazy binding: the entry point must run before any symbol that only
    # 3.12 has is looked up.
    script = (
        "import importlib.util, json, os, sys\n"
        "sys.setdlopenflags(os.RTLD_LAZY)\n"
        f"spec = importlib.util.spec_from_file_location('korvanfhe', {korvanfhe.__file__!r})\n"
        "try:\n"
        "    importlib.util.module_from_spec(spec)\n"
        "except ImportError as error:\n"
        "    print(json.dumps([str(error), sys.version]))\n"
    )
    result = subprocess.run([interpreter, "-c", script], capture_output=True, text=True, timeout=60)
    message, version = json.loads(result.stdout)
    assert message == ("Python version mismatch: module was compiled for Python 3.12, but the interpreter "
                       f"version is incompatible: {version}.")


def test_subinterpreters_cannot_import_the_module():
    interpreters = pytest.importorskip("_xxsubinterpreters")
    interpreter = interpreters.create()
    try:
        with pytest.raises(interpreters.RunFailedError, match="ImportError.*korvanfhe"):
            interpreters.run_string(interpreter, "import korvanfhe")
    finally:
        interpreters.destroy(interpreter)


def test_import_starts_no_thread():
    script = "import os, korvanfhe; print(len(os.listdir('/proc/self/task')))"
    baseline = "import os; print(len(os.listdir('/proc/self/task')))"
    env = dict(os.environ, PYTHONPATH=os.path.dirname(korvanfhe.__file__))
    counts = [subprocess.run([sys.executable, "-c", s], capture_output=True, text=True, env=env, check=True).stdout
              for s in (baseline, script)]
    assert counts[0] == counts[1]
