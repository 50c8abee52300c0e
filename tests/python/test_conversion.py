"""Rules every method shares: array padding, None, lists, result arrays and
which overload a value reaches."""

import warnings

import numpy as np
import pytest

from support import TOO_LONG_FOR_A_VECTOR, raises, untouched_array

INT_MAX = 2**31 - 1


def padded_length(n, unit):
    return unit if n <= unit else unit * -(-n // unit)


@pytest.mark.parametrize("dtype, call", [
    (np.float64, lambda e, a: e.encode(a)),
    (np.float64, lambda e, a: e.encode(a, 0)),
    (np.complex128, lambda e, a: e.encode(a)),
    (np.int64, lambda e, a: e.create_secret_key(a)),
    (np.int64, lambda e, a: e.create_secret_key(a, 0)),
])
def test_arrays_too_long_for_an_int_vector_are_refused_before_copying(engine, dtype, call):
    # The count fits an int, but its padded length does not; then a count
    # that does not fit at all.
    unit = engine.slot_count * (2 if dtype is np.int64 else 1)
    count = INT_MAX - unit + 2
    assert padded_length(count, unit) > INT_MAX
    for n in (count, INT_MAX + 1):
        with pytest.raises(ValueError) as caught:
            call(engine, untouched_array(n, dtype))
        assert str(caught.value) == TOO_LONG_FOR_A_VECTOR


def test_arrays_too_long_for_arithmetic_are_refused(engine, ciphertext):
    huge = untouched_array(INT_MAX + 1, np.float64)
    for call in (lambda: engine.add(ciphertext, huge), lambda: engine.subtract(huge, ciphertext),
                 lambda: engine.multiply(ciphertext, huge),
                 lambda: engine.multiply(untouched_array(INT_MAX + 1, np.complex128), ciphertext)):
        with pytest.raises(ValueError, match=r"^cannot create std::vector larger than max_size\(\)$"):
            call()


# Each call puts None where a key, text or array goes; the refusal comes
# before the engine runs, so these hold whether the engine is built or not.
NONE_CALLS = {
    "create_public_key": lambda e: e.create_public_key(None),
    "create_public_key level": lambda e: e.create_public_key(None, 1),
    "create_public_key_b": lambda e: e.create_public_key_b(None, None),
    "create_secret_key": lambda e: e.create_secret_key(None),
    "create_relinearization_key": lambda e: e.create_relinearization_key(secret_key=None),
    "create_fixed_rotation_key": lambda e: e.create_fixed_rotation_key(None, 1),
    "create_small_bootstrap_key": lambda e: e.create_small_bootstrap_key(None),
    "create_multiparty_public_key": lambda e: e.create_multiparty_public_key([None], None),
    "create_multiparty_conjugation_key": lambda e: e.create_multiparty_conjugation_key([None]),
    "create_multiparty_relinearization_key": lambda e: e.create_multiparty_relinearization_key([None], 0),
    "create_multiparty_fixed_rotation_key": lambda e: e.create_multiparty_fixed_rotation_key((None,)),
    "create_multiparty_rotation_key": lambda e: e.create_multiparty_rotation_key(iter([None])),
    "encode": lambda e: e.encode(None),
    "encode level": lambda e: e.encode(None, 1),
    "decode": lambda e: e.decode(None),
    "encrypt": lambda e: e.encrypt([1.0], None),
    "encrypt plaintext": lambda e: e.encrypt(None, None),
    "decrypt": lambda e: e.decrypt(None, None),
    "decrypt_to_plaintext": lambda e: e.decrypt_to_plaintext(None, None),
    "individual_decrypt": lambda e: e.individual_decrypt(None, None),
    "multiparty_decrypt": lambda e: e.multiparty_decrypt(None, []),
    "multiparty_decrypt_to_plaintext": lambda e: e.multiparty_decrypt_to_plaintext(None, []),
    "add": lambda e: e.add(None, None),
    "add out": lambda e: e.add(None, None, out=None),
    "add scalar": lambda e: e.add(None, 1.0),
    "add array first": lambda e: e.add(np.zeros(3), None),
    "subtract": lambda e: e.subtract(1.0, None),
    "multiply": lambda e: e.multiply(None, 2),
    "multiply scalar first": lambda e: e.multiply(2.0, None),
    "square": lambda e: e.square(None),
    "multiply_imaginary_integer": lambda e: e.multiply_imaginary_integer(None, 1),
    "relinearize": lambda e: e.relinearize(None, None),
    "negate": lambda e: e.negate(None),
    "conjugate": lambda e: e.conjugate(None),
    "rotate": lambda e: e.rotate(None, 1),
    "rotate_batch": lambda e: e.rotate_batch(None, [None]),
    "rescale": lambda e: e.rescale(None),
    "ntt": lambda e: e.ntt(None),
    "intt": lambda e: e.intt(None),
    "level_down": lambda e: e.level_down(None, 0),
    "clone": lambda e: e.clone(None),
}


@pytest.mark.parametrize("call", NONE_CALLS.values(), ids=NONE_CALLS.keys())
def test_none_for_a_key_text_or_array_matches_nothing(engine, call):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        call(engine)


def test_none_beside_real_objects_matches_nothing(engine, ciphertext, plaintext, relinearization_key):
    calls = [
        lambda: engine.add(ciphertext, None),
        lambda: engine.add(None, ciphertext),
        lambda: engine.add(plaintext, None),
        lambda: engine.subtract(ciphertext, None),
        lambda: engine.multiply(ciphertext, None),
        lambda: engine.multiply(None, ciphertext, relinearization_key),
        lambda: engine.multiply(ciphertext, ciphertext, None),
        lambda: engine.square(ciphertext, None),
        lambda: engine.relinearize(ciphertext, None),
        lambda: engine.conjugate(ciphertext, None),
        lambda: engine.rotate(ciphertext, None),
        lambda: engine.rotate(ciphertext, None, 1),
        lambda: engine.rotate_batch(ciphertext, [None]),
        lambda: engine.multiparty_decrypt(ciphertext, [None]),
        lambda: engine.multiparty_decrypt_to_plaintext(ciphertext, [None]),
    ]
    for call in calls:
        with pytest.raises(TypeError, match="incompatible function arguments"):
            call()


def test_result_arrays_follow_the_complex_flag(engine, secret_key, public_key):
    real = engine.encrypt([1.0, 2.0], public_key)
    result = engine.decrypt(real, secret_key)
    assert result.dtype == np.float64 and result.shape == (engine.slot_count,)
    complex_ = engine.encrypt([1 + 0j, 2 + 0j], public_key)
    result = engine.decrypt(complex_, secret_key)
    assert result.dtype == np.complex128 and result.shape == (engine.slot_count,)
    assert result.flags.owndata and result.flags.writeable


# Complex values of every precision, as an array and as a list of numpy
# scalars: numpy's cast to float64 keeps the real part with only a warning.
COMPLEX_FORMS = {f"{dtype.__name__} {form}": (dtype, form) for dtype in (np.complex64, np.complex128, np.clongdouble)
                 for form in ("array", "list")}


@pytest.mark.parametrize("dtype, form", COMPLEX_FORMS.values(), ids=COMPLEX_FORMS.keys())
def test_complex_values_of_any_precision_keep_their_imaginary_parts(engine, secret_key, public_key, dtype, form):
    z = np.array([1 + 2j, 3 - 1j], dtype=dtype)
    given = z if form == "array" else list(z)
    expected = np.zeros(engine.slot_count, complex)
    expected[:2] = z
    # Tolerance: fresh encodings at scale 2^40 decode within 1e-6 (products at 2^80 too).
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # a ComplexWarning is the dropped part
        np.testing.assert_allclose(engine.decode(engine.encode(given)), expected, atol=1e-6)
        np.testing.assert_allclose(engine.decrypt(engine.encrypt(given, public_key), secret_key), expected, atol=1e-6)
        ones = engine.encrypt(np.ones(engine.slot_count), public_key)
        np.testing.assert_allclose(engine.decrypt(engine.multiply(ones, given), secret_key), expected, atol=1e-6)
        # Forms without a complex form refuse complex values, even without imaginary parts: adding an
        # array, and the coefficients of a secret key.
        with pytest.raises(TypeError):
            engine.add(ones, z if form == "array" else given)
        # A secret key has no complex form: its coefficients are refused, even without imaginary parts.
        for coefficients in (np.full(16, 1 + 1j, dtype=dtype), np.ones(16, dtype=dtype)):
            with pytest.raises(TypeError):
                engine.create_secret_key(coefficients)


def test_array_elements_are_read_in_row_major_order(engine, secret_key):
    # Tolerance: fresh encodings at scale 2^40 decode within 1e-6 of their inputs.
    matrix = np.arange(6.0).reshape(2, 3)
    np.testing.assert_allclose(engine.decode(engine.encode(matrix))[:6], matrix.ravel(), atol=1e-6)
    column_major = np.asfortranarray(matrix)
    np.testing.assert_allclose(engine.decode(engine.encode(column_major))[:6], matrix.ravel(), atol=1e-6)
    strided = np.arange(12.0)[::2]
    np.testing.assert_allclose(engine.decode(engine.encode(strided))[:6], strided, atol=1e-6)


class FloatValued:
    """An object that is no number but converts itself to a float."""

    def __float__(self):
        return 2.0


# (call, label of the operation reached, whether numpy warns that the
# imaginary part is dropped). Python floats and float64 scalars reach the
# float forms at once; ints, bools and integer scalars the integer forms of
# `multiply`, and the float forms of `add` and `subtract` on the second try.
CONSTANTS = {
    "multiply int": (lambda e, c: e.multiply(c, 2), "Multiply Ciphertext And Integer Scalar", False),
    "multiply bool": (lambda e, c: e.multiply(c, True), "Multiply Ciphertext And Integer Scalar", False),
    "multiply int32": (lambda e, c: e.multiply(c, np.int32(2)), "Multiply Ciphertext And Integer Scalar", False),
    "multiply int64": (lambda e, c: e.multiply(c, np.int64(2)), "Multiply Ciphertext And Integer Scalar", False),
    "multiply largest int64": (lambda e, c: e.multiply(c, 2**63 - 1), "Multiply Ciphertext And Integer Scalar",
                               False),
    "multiply smallest int64": (lambda e, c: e.multiply(c, -2**63), "Multiply Ciphertext And Integer Scalar",
                                False),
    "multiply float": (lambda e, c: e.multiply(c, 2.0), "Multiply Ciphertext And Double Scalar", False),
    "multiply float64": (lambda e, c: e.multiply(c, np.float64(2.0)), "Multiply Ciphertext And Double Scalar",
                         False),
    "multiply beyond int64": (lambda e, c: e.multiply(c, 2**63), "Multiply Ciphertext And Double Scalar", False),
    "multiply below int64": (lambda e, c: e.multiply(c, -2**63 - 1), "Multiply Ciphertext And Double Scalar",
                             False),
    "multiply huge int": (lambda e, c: e.multiply(c, 2**70), "Multiply Ciphertext And Double Scalar", False),
    "multiply float-valued": (lambda e, c: e.multiply(c, FloatValued()), "Multiply Ciphertext And Double Scalar",
                              False),
    # A complex number without imaginary part is the real scalar it equals;
    # one with an imaginary part is refused (test_misuse.py).
    "multiply complex128": (lambda e, c: e.multiply(c, np.complex128(2 + 0j)),
                            "Multiply Ciphertext And Double Scalar", False),
    "multiply complex": (lambda e, c: e.multiply(c, 2 + 0j), "Multiply Ciphertext And Double Scalar", False),
    "multiply 0-d array": (lambda e, c: e.multiply(c, np.array(2.0)), "Multiply Ciphertext And Double Scalar",
                           False),
    "int multiply": (lambda e, c: e.multiply(2, c), "Multiply Integer Scalar And Ciphertext", False),
    "bool multiply": (lambda e, c: e.multiply(False, c), "Multiply Integer Scalar And Ciphertext", False),
    "int64 multiply": (lambda e, c: e.multiply(np.int64(2), c), "Multiply Integer Scalar And Ciphertext", False),
    "float multiply": (lambda e, c: e.multiply(2.5, c), "Multiply Double Scalar And Ciphertext", False),
    "float64 multiply": (lambda e, c: e.multiply(np.float64(2.5), c), "Multiply Double Scalar And Ciphertext",
                         False),
    "complex128 multiply": (lambda e, c: e.multiply(np.complex128(2), c), "Multiply Double Scalar And Ciphertext",
                            False),
    "imaginary int64": (lambda e, c: e.multiply_imaginary_integer(c, np.int64(2)),
                        "Multiply Ciphertext And Imaginary Integer Scalar", False),
    "bool imaginary": (lambda e, c: e.multiply_imaginary_integer(True, c),
                       "Multiply Imaginary Integer Scalar And Ciphertext", False),
    "add float": (lambda e, c: e.add(c, 2.0), "Add Ciphertext And Double Scalar", False),
    "add int": (lambda e, c: e.add(c, 2), "Add Ciphertext And Double Scalar", False),
    "add bool": (lambda e, c: e.add(c, True), "Add Ciphertext And Double Scalar", False),
    "add float64": (lambda e, c: e.add(c, np.float64(2.0)), "Add Ciphertext And Double Scalar", False),
    "add int64": (lambda e, c: e.add(c, np.int64(2)), "Add Ciphertext And Double Scalar", False),
    "add huge int": (lambda e, c: e.add(c, 2**70), "Add Ciphertext And Double Scalar", False),
    "add float-valued": (lambda e, c: e.add(c, FloatValued()), "Add Ciphertext And Double Scalar", False),
    "add complex128": (lambda e, c: e.add(c, np.complex128(1)), "Add Ciphertext And Double Scalar", False),
    "float add": (lambda e, c: e.add(2.0, c), "Add Double Scalar And Ciphertext", False),
    "int64 add": (lambda e, c: e.add(np.int64(2), c), "Add Double Scalar And Ciphertext", False),
    "subtract float": (lambda e, c: e.subtract(c, 2.0), "Subtract Ciphertext By Double Scalar", False),
    "subtract int": (lambda e, c: e.subtract(c, 2), "Subtract Ciphertext By Double Scalar", False),
    "subtract bool": (lambda e, c: e.subtract(c, True), "Subtract Ciphertext By Double Scalar", False),
    "subtract int64": (lambda e, c: e.subtract(c, np.int64(2)), "Subtract Ciphertext By Double Scalar", False),
    "subtract complex128": (lambda e, c: e.subtract(c, np.complex128(1)), "Subtract Ciphertext By Double Scalar",
                            False),
    "int subtract": (lambda e, c: e.subtract(2, c), "Subtract Double Scalar By Ciphertext", False),
    "float64 subtract": (lambda e, c: e.subtract(np.float64(2.0), c), "Subtract Double Scalar By Ciphertext",
                         False),
}


@pytest.mark.parametrize("call, label, warns", CONSTANTS.values(), ids=CONSTANTS.keys())
def test_constants_reach_the_operation_of_their_kind(engine, foreign, call, label, warns):
    # A foreign ciphertext fails the first check, under the label of the operation reached.
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with raises(RuntimeError, prefix=label + ": "):
            call(engine, foreign["ciphertext"])
    assert any(issubclass(w.category, np.exceptions.ComplexWarning) for w in caught) == warns


def test_float_never_reaches_an_int_parameter(engine, ciphertext, rotation_key):
    for call in (lambda: engine.multiply_imaginary_integer(ciphertext, 2.0),
                 lambda: engine.multiply_imaginary_integer(np.float64(2.0), ciphertext),
                 lambda: engine.multiply_imaginary_integer(ciphertext, 2**63),
                 lambda: engine.level_down(ciphertext, 1.0),
                 lambda: engine.rotate(ciphertext, rotation_key, 1.0),
                 lambda: engine.rotate(ciphertext, rotation_key, 2**31),
                 lambda: engine.rotate_batch(ciphertext, rotation_key, [1, 1.5])):
        with pytest.raises(TypeError):
            call()


def test_ints_beyond_32_bits_match_nothing(engine):
    for call in (lambda: engine.create_public_key_a(2**31), lambda: engine.create_public_key_a(-2**31 - 1),
                 lambda: engine.encode(np.zeros(4), 2**40)):
        with pytest.raises(TypeError):
            call()
