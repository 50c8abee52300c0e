"""encode, decode, encrypt and the decryptions: padding to whole units, the
real-or-complex choice and the overload each value reaches."""

import numpy as np
import pytest

import korvanfhe
from support import raises

# Tolerance: fresh encodings and encryptions at scale 2^40 (2^100 for
# multiparty) come back within about 1e-10 of values of magnitude 1 or 2.
ATOL = 1e-7


def test_encode_pads_to_whole_units(engine):
    slots = engine.slot_count
    empty = engine.encode(np.array([]))
    assert len(empty) == 1 and empty.level == engine.max_level
    decoded = engine.decode(empty)
    assert decoded.dtype == np.float64 and decoded.shape == (slots,)
    np.testing.assert_allclose(decoded, 0.0, atol=ATOL)

    values = np.linspace(-1.0, 1.0, slots + 1)
    plaintext = engine.encode(values, 1)
    assert (len(plaintext), plaintext.level) == (2, 1)
    decoded = engine.decode(plaintext)
    assert decoded.shape == (2 * slots,)
    np.testing.assert_allclose(decoded[:slots + 1], values, atol=ATOL)
    np.testing.assert_allclose(decoded[slots + 1:], 0.0, atol=ATOL)


@pytest.mark.parametrize("array, dtype, expected", [
    (np.array([1.5, -2.0]), np.float64, [1.5, -2.0]),
    ([1, 2.5], np.float64, [1.0, 2.5]),
    (np.array([1, 2], dtype=np.int32), np.float64, [1.0, 2.0]),
    (np.array([1 + 2j, 3j]), np.complex128, [1 + 2j, 3j]),
    (np.array([1 + 0j, 2 + 0j]), np.complex128, [1, 2]),
    # Complex values of any layout and precision take the complex form.
    (np.array([1 + 2j, 9, 3 - 1j, 9])[::2], np.complex128, [1 + 2j, 3 - 1j]),
    (np.array([1 + 2j, 3 - 1j], dtype=np.complex64), np.complex128, [1 + 2j, 3 - 1j]),
])
def test_encode_form_follows_the_array(engine, array, dtype, expected):
    decoded = engine.decode(engine.encode(array))
    assert decoded.dtype == dtype
    np.testing.assert_allclose(decoded[:len(expected)], expected, atol=ATOL)


@pytest.mark.parametrize("values, dtype", [
    ([0.25, -0.5], np.float64),
    ([], np.float64),
    ([1, 2], np.float64),
    ([1, 0.5], np.float64),
    (np.array([0.25, -0.5]), np.float64),
    ([0.5j, 1 - 1j], np.complex128),
    ([1, 0.5, 2j], np.complex128),
    (np.array([0.5j, 1 - 1j]), np.complex128),
])
def test_encrypt_form_follows_the_list(engine, public_key, secret_key, values, dtype):
    expected = np.zeros(engine.slot_count, dtype=dtype)
    expected[:len(values)] = values
    for key in (public_key, secret_key):
        for ciphertext in (engine.encrypt(values, key), engine.encrypt(values, key, 1)):
            assert len(ciphertext) == 1
            decrypted = engine.decrypt(ciphertext, secret_key)
            assert decrypted.dtype == dtype
            np.testing.assert_allclose(decrypted, expected, atol=ATOL)


def test_long_lists_encrypt_into_several_units(engine, public_key, secret_key):
    values = np.linspace(-1.0, 1.0, engine.slot_count + 1)
    ciphertext = engine.encrypt(values, public_key)
    assert len(ciphertext) == 2
    decrypted = engine.decrypt(ciphertext, secret_key)
    assert decrypted.shape == (2 * engine.slot_count,)
    np.testing.assert_allclose(decrypted[:len(values)], values, atol=ATOL)


def test_plaintexts_encrypt_and_decrypt(engine, public_key, secret_key, values):
    plaintext = engine.encode(values, 1)
    for key in (public_key, secret_key):
        ciphertext = engine.encrypt(plaintext, key)
        assert ciphertext.level == 1
        result = engine.decrypt_to_plaintext(ciphertext, secret_key)
        assert isinstance(result, korvanfhe.Plaintext)
        np.testing.assert_allclose(engine.decode(result), values, atol=ATOL)


def test_parallel_engine_gives_the_same_values(values):
    engine = korvanfhe.Engine(2, "parallel", thread_count=2)
    secret_key = engine.create_secret_key()
    ciphertext = engine.encrypt(values, engine.create_public_key(secret_key))
    # The values of a "gpu" engine fill fewer slots; the rest decrypt to zero.
    expected = np.zeros(engine.slot_count)
    expected[:len(values)] = values
    np.testing.assert_allclose(engine.decrypt(ciphertext, secret_key), expected, atol=ATOL)


@pytest.mark.parametrize("call, message", [
    (lambda e, f, k: e.decode(f["plaintext"]),
     "Decode Plaintext: the input plaintext is not compatible with this engine."),
    (lambda e, f, k: e.decrypt(e.encrypt([1.0], k["public_key"]), f["secret_key"]),
     "Decrypt To Double Vector: the input secret key is not compatible with this engine."),
    (lambda e, f, k: e.decrypt(e.encrypt([1j], k["public_key"]), f["secret_key"]),
     "Decrypt To Complex Double Vector: the input secret key is not compatible with this engine."),
    (lambda e, f, k: e.encrypt([1.0], f["public_key"]),
     "Encrypt Double Vector: the input public key is not compatible with this engine."),
    (lambda e, f, k: e.encrypt([1j], f["secret_key"], 0),
     "Encrypt Complex Double Vector With Secret Key: the input secret key is not compatible with this engine."),
    (lambda e, f, k: e.encrypt([1.0], k["low_public_key"], 2),
     "Encrypt Double Vector: the target level cannot be reached with the provided keys."),
])
def test_failures_carry_the_label_of_the_form_reached(engine, foreign, secret_key, public_key, call, message):
    keys = {"public_key": public_key, "low_public_key": engine.create_public_key(secret_key, 1)}
    with raises(RuntimeError, message):
        call(engine, foreign, keys)


def test_multiparty_decryption_reads_the_flag_first(multiparty_engine, parties):
    engine, public_key = multiparty_engine, parties["public_key"]
    for values, label in (([0.5], "Multiparty Decrypt To Double Vector"),
                          ([0.5j], "Multiparty Decrypt To Complex Double Vector")):
        with raises(RuntimeError, label + ": the input decrypted share vector is empty."):
            engine.multiparty_decrypt(engine.encrypt(values, public_key), [])
    with raises(RuntimeError, "Multiparty Decrypt To Plaintext: the input decrypted share vector is empty."):
        engine.multiparty_decrypt_to_plaintext(engine.encrypt([0.5], public_key), [])


def test_shares_combine_into_a_plaintext(multiparty_engine, parties):
    engine = multiparty_engine
    values = np.linspace(-1.0, 1.0, engine.slot_count)
    ciphertext = engine.encrypt(values, parties["public_key"])
    shares = [engine.individual_decrypt(ciphertext, key) for key in parties["secret_keys"]]
    assert all(isinstance(share, korvanfhe.DecryptedShare) and len(share) == 1 for share in shares)
    assert shares[0].level == ciphertext.level
    plaintext = engine.multiparty_decrypt_to_plaintext(ciphertext, shares)
    np.testing.assert_allclose(engine.decode(plaintext), values, atol=ATOL)
