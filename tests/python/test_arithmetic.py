"""add, subtract, multiply, square, multiply_imaginary_integer, relinearize
and negate against numpy, with the routing of `out`."""

import numpy as np
import pytest

import korvanfhe
from support import raises

# Tolerance: at scale 2^40 sums come back within about 1e-10 and products
# and relinearisations within about 1e-8 (values of magnitude up to 2).
ATOL = 1e-6


@pytest.fixture
def operands(engine, public_key, values, other_values, ciphertext, other_ciphertext, plaintext):
    """x and y encrypted, p = y encoded, a = an array, and their numpy values."""
    array = np.linspace(-2.0, 2.0, engine.slot_count)
    return {"cx": ciphertext, "cy": other_ciphertext, "p": plaintext, "a": array,
            "x": values, "y": other_values}


# (call, expected value, polynomial count of the result)
RESULTS = {
    "add ciphertexts": (lambda e, o, k: e.add(o["cx"], o["cy"]), lambda o: o["x"] + o["y"], 2),
    "add ciphertext plaintext": (lambda e, o, k: e.add(o["cx"], o["p"]), lambda o: o["x"] + o["y"], 2),
    "add plaintext ciphertext": (lambda e, o, k: e.add(o["p"], o["cx"]), lambda o: o["y"] + o["x"], 2),
    "add float": (lambda e, o, k: e.add(o["cx"], 0.75), lambda o: o["x"] + 0.75, 2),
    "add int as float": (lambda e, o, k: e.add(o["cx"], 2), lambda o: o["x"] + 2, 2),
    "add float first": (lambda e, o, k: e.add(0.75, o["cx"]), lambda o: 0.75 + o["x"], 2),
    "add array": (lambda e, o, k: e.add(o["cx"], o["a"]), lambda o: o["x"] + o["a"], 2),
    "add array first": (lambda e, o, k: e.add(o["a"], o["cx"]), lambda o: o["a"] + o["x"], 2),
    "add list as array": (lambda e, o, k: e.add(o["cx"], [1.0, 2.0]), lambda o: o["x"] + np.pad([1.0, 2.0],
                          (0, len(o["x"]) - 2)), 2),
    "subtract ciphertexts": (lambda e, o, k: e.subtract(o["cx"], o["cy"]), lambda o: o["x"] - o["y"], 2),
    "subtract plaintext": (lambda e, o, k: e.subtract(o["cx"], o["p"]), lambda o: o["x"] - o["y"], 2),
    "subtract from plaintext": (lambda e, o, k: e.subtract(o["p"], o["cx"]), lambda o: o["y"] - o["x"], 2),
    "subtract float": (lambda e, o, k: e.subtract(o["cx"], 0.5), lambda o: o["x"] - 0.5, 2),
    "subtract from float": (lambda e, o, k: e.subtract(0.5, o["cx"]), lambda o: 0.5 - o["x"], 2),
    "subtract array": (lambda e, o, k: e.subtract(o["cx"], o["a"]), lambda o: o["x"] - o["a"], 2),
    "subtract from array": (lambda e, o, k: e.subtract(o["a"], o["cx"]), lambda o: o["a"] - o["x"], 2),
    "multiply ciphertexts": (lambda e, o, k: e.multiply(o["cx"], o["cy"]), lambda o: o["x"] * o["y"], 3),
    "multiply relinearize": (lambda e, o, k: e.multiply(o["cx"], o["cy"], k),
                             lambda o: o["x"] * o["y"], 2),
    "square": (lambda e, o, k: e.square(o["cx"]), lambda o: o["x"] ** 2, 3),
    "square relinearize": (lambda e, o, k: e.square(o["cx"], k), lambda o: o["x"] ** 2, 2),
    "relinearize": (lambda e, o, k: e.relinearize(e.multiply(o["cx"], o["cy"]), k),
                    lambda o: o["x"] * o["y"], 2),
    "multiply plaintext": (lambda e, o, k: e.multiply(o["cx"], o["p"]), lambda o: o["x"] * o["y"], 2),
    "multiply plaintext first": (lambda e, o, k: e.multiply(o["p"], o["cx"]), lambda o: o["y"] * o["x"], 2),
    "multiply float": (lambda e, o, k: e.multiply(o["cx"], 2.5), lambda o: 2.5 * o["x"], 2),
    "multiply float first": (lambda e, o, k: e.multiply(-0.5, o["cx"]), lambda o: -0.5 * o["x"], 2),
    "multiply int": (lambda e, o, k: e.multiply(o["cx"], 3), lambda o: 3 * o["x"], 2),
    "multiply int first": (lambda e, o, k: e.multiply(-2, o["cx"]), lambda o: -2 * o["x"], 2),
    "multiply array": (lambda e, o, k: e.multiply(o["cx"], o["a"]), lambda o: o["x"] * o["a"], 2),
    "multiply array first": (lambda e, o, k: e.multiply(o["a"], o["cx"]), lambda o: o["a"] * o["x"], 2),
    "multiply complex array": (lambda e, o, k: e.multiply(o["cx"], 1j * o["a"]), lambda o: 1j * o["x"] * o["a"], 2),
    "multiply complex array first": (lambda e, o, k: e.multiply(1j * o["a"], o["cx"]),
                                     lambda o: 1j * o["a"] * o["x"], 2),
    "multiply imaginary": (lambda e, o, k: e.multiply_imaginary_integer(o["cx"], 2), lambda o: 2j * o["x"], 2),
    "multiply imaginary first": (lambda e, o, k: e.multiply_imaginary_integer(-1, o["cx"]),
                                 lambda o: -1j * o["x"], 2),
    "negate": (lambda e, o, k: e.negate(o["cx"]), lambda o: -o["x"], 2),
    # numpy scalars, bools, lists and arrays of other dtypes
    "add bool as float": (lambda e, o, k: e.add(o["cx"], True), lambda o: o["x"] + 1, 2),
    "add int64 as float": (lambda e, o, k: e.add(o["cx"], np.int64(-1)), lambda o: o["x"] - 1, 2),
    "subtract float64": (lambda e, o, k: e.subtract(o["cx"], np.float64(0.25)), lambda o: o["x"] - 0.25, 2),
    "subtract from int": (lambda e, o, k: e.subtract(3, o["cx"]), lambda o: 3 - o["x"], 2),
    "subtract list": (lambda e, o, k: e.subtract(o["cx"], [1.0, 2.0]), lambda o: o["x"] - np.pad([1.0, 2.0],
                      (0, len(o["x"]) - 2)), 2),
    "multiply int64": (lambda e, o, k: e.multiply(o["cx"], np.int64(3)), lambda o: 3 * o["x"], 2),
    "multiply bool first": (lambda e, o, k: e.multiply(True, o["cx"]), lambda o: o["x"], 2),
    "multiply float64 first": (lambda e, o, k: e.multiply(np.float64(-1.5), o["cx"]), lambda o: -1.5 * o["x"], 2),
    # A complex scalar with an imaginary part is refused (test_misuse.py).
    "multiply real complex128": (lambda e, o, k: e.multiply(o["cx"], np.complex128(2 + 0j)),
                                 lambda o: 2 * o["x"], 2),
    "multiply int32 array": (lambda e, o, k: e.multiply(o["cx"], o["a"].astype(np.int32)),
                             lambda o: o["x"] * o["a"].astype(np.int32), 2),
    "multiply complex list": (lambda e, o, k: e.multiply(o["cx"], [1j, 2]),
                              lambda o: o["x"] * np.pad([1j, 2], (0, len(o["x"]) - 2)), 2),
    "multiply imaginary int64": (lambda e, o, k: e.multiply_imaginary_integer(o["cx"], np.int64(3)),
                                 lambda o: 3j * o["x"], 2),
}


@pytest.mark.parametrize("call, expected, polynomial_count", RESULTS.values(), ids=RESULTS.keys())
def test_results_match_numpy(engine, secret_key, relinearization_key, operands, call, expected,
                             polynomial_count):
    result = call(engine, operands, relinearization_key)
    assert isinstance(result, korvanfhe.Ciphertext) and result.polynomial_count == polynomial_count
    assert result is not operands["cx"]
    decrypted = engine.decrypt(result, secret_key)
    np.testing.assert_allclose(decrypted, expected(operands), atol=ATOL)


def decrypted(engine, secret_key, ciphertext):
    return engine.decrypt(ciphertext, secret_key)


def test_add_out_routing(engine, secret_key, public_key, values, other_values, plaintext):
    a, b = engine.encrypt(values, public_key), engine.encrypt(other_values, public_key)
    assert engine.add(a, b, out=a) is a
    np.testing.assert_allclose(decrypted(engine, secret_key, a), values + other_values, atol=ATOL)
    assert engine.add(a, b, b) is b
    np.testing.assert_allclose(decrypted(engine, secret_key, b), values + 2 * other_values, atol=ATOL)
    assert engine.add(a, plaintext, out=a) is a
    assert engine.add(plaintext, a, out=a) is a
    np.testing.assert_allclose(decrypted(engine, secret_key, a), values + 3 * other_values, atol=ATOL)
    assert engine.add(a, b, out=None) not in (a, b)


def test_subtract_out_routing(engine, secret_key, public_key, values, other_values):
    a, b = engine.encrypt(values, public_key), engine.encrypt(other_values, public_key)
    assert engine.subtract(a, b, out=a) is a
    np.testing.assert_allclose(decrypted(engine, secret_key, a), values - other_values, atol=ATOL)


def test_wrong_out_is_refused_before_any_work(engine, secret_key, public_key, values, plaintext):
    a, b, c = (engine.encrypt(values, public_key) for _ in range(3))
    cases = [
        (lambda: engine.add(a, b, out=c), "Output must be one of the input ciphertexts."),
        (lambda: engine.add(a, plaintext, out=b), "Output must match the input ciphertext if specified."),
        (lambda: engine.add(plaintext, a, out=b), "Output must match the input ciphertext if specified."),
        (lambda: engine.subtract(a, b, out=b), "Output must be the first input ciphertexts."),
        (lambda: engine.subtract(a, b, out=c), "Output must be the first input ciphertexts."),
    ]
    for call, message in cases:
        with raises(RuntimeError, message):
            call()
    for text in (a, b):
        np.testing.assert_allclose(decrypted(engine, secret_key, text), values, atol=ATOL)
    with pytest.raises(TypeError):
        engine.add(a, b, out=plaintext)


def test_array_lengths_must_fit_the_units(engine, public_key, secret_key, ciphertext):
    slots = engine.slot_count
    np.testing.assert_allclose(decrypted(engine, secret_key, engine.add(ciphertext, np.array([]))),
                               decrypted(engine, secret_key, ciphertext), atol=ATOL)
    with raises(RuntimeError, "Add Ciphertext And Double Vector: the given input is too long to be processed."):
        engine.add(np.zeros(slots + 1), ciphertext)
    two_units = engine.encrypt(np.zeros(slots + 1), public_key)
    with raises(RuntimeError, "Multiply Ciphertext And Double Vector: the given input is too short to be processed."):
        engine.multiply(two_units, np.ones(slots))
    with raises(RuntimeError, "Subtract Double Vector By Ciphertext: the given input is too long to be processed."):
        engine.subtract(np.ones(2 * slots + 1), two_units)


def test_arrays_reach_the_form_of_their_dtype(engine, foreign):
    ciphertext = foreign["ciphertext"]
    complex_array = np.array([1j, 2, 3j, 4])
    real_array = np.array([1.0, 2.0])
    int_array = np.array([1, 2], dtype=np.int32)
    cases = [
        (lambda: engine.multiply(ciphertext, real_array), "Multiply Ciphertext And Double Vector"),
        (lambda: engine.multiply(real_array, ciphertext), "Multiply Ciphertext And Double Vector"),
        (lambda: engine.multiply(ciphertext, complex_array), "Multiply Ciphertext And Complex Double Vector"),
        (lambda: engine.multiply(complex_array, ciphertext), "Multiply Ciphertext And Complex Double Vector"),
        (lambda: engine.multiply(ciphertext, complex_array[::2]), "Multiply Ciphertext And Complex Double Vector"),
        (lambda: engine.multiply(complex_array[::2], ciphertext), "Multiply Ciphertext And Complex Double Vector"),
        (lambda: engine.multiply(ciphertext, [1, 2]), "Multiply Ciphertext And Double Vector"),
        (lambda: engine.multiply((1.0, 2.0), ciphertext), "Multiply Ciphertext And Double Vector"),
        (lambda: engine.multiply(ciphertext, [1j, 2]), "Multiply Ciphertext And Complex Double Vector"),
        (lambda: engine.multiply(ciphertext, int_array), "Multiply Ciphertext And Double Vector"),
        (lambda: engine.add(ciphertext, real_array), "Add Ciphertext And Double Vector"),
        (lambda: engine.add(real_array, ciphertext), "Add Ciphertext And Double Vector"),
        (lambda: engine.add([1, 2.5], ciphertext), "Add Ciphertext And Double Vector"),
        (lambda: engine.add(ciphertext, int_array), "Add Ciphertext And Double Vector"),
        (lambda: engine.subtract(ciphertext, real_array), "Subtract Ciphertext By Double Vector"),
        (lambda: engine.subtract(real_array, ciphertext), "Subtract Double Vector By Ciphertext"),
        (lambda: engine.subtract(ciphertext, [1, 2]), "Subtract Ciphertext By Double Vector"),
        (lambda: engine.subtract([0.5], ciphertext), "Subtract Double Vector By Ciphertext"),
        (lambda: engine.add(ciphertext, foreign["plaintext"]), "Add Ciphertext And Plaintext"),
        (lambda: engine.add(foreign["plaintext"], ciphertext), "Add Plaintext And Ciphertext"),
    ]
    for call, label in cases:
        with raises(RuntimeError, prefix=label + ": "):
            call()
    # Sums and differences have no complex vector form.
    for call in (lambda: engine.add(ciphertext, complex_array), lambda: engine.add(complex_array, ciphertext),
                 lambda: engine.subtract(ciphertext, complex_array), lambda: engine.subtract(complex_array, ciphertext)):
        with pytest.raises(TypeError):
            call()
