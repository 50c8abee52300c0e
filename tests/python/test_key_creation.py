"""create_* methods: which form a call reaches, how given coefficients are
padded, and keys that work together."""

import numpy as np
import pytest

from support import ENGINE_RING_SIZE, raises

# Tolerance: texts at scale 2^40 (2^100 multiparty) decrypt within about 1e-8
# of their values, products and key switching included.
ATOL = 1e-6


def test_level_form_takes_ints_and_indexes(engine):
    assert engine.create_secret_key().level == engine.max_level
    assert engine.create_secret_key(1).level == 1
    assert engine.create_secret_key(np.int64(1)).level == 1
    assert engine.create_secret_key(np.array(0)).level == 0


def ternary(engine, seed):
    return np.random.default_rng(seed).integers(-1, 2, 2 * engine.slot_count)


def test_given_coefficients_make_the_key(engine, values):
    # Keys from the same coefficients decrypt each other's texts; a key from
    # other coefficients does not.
    coefficients = ternary(engine, 1)
    key = engine.create_secret_key(coefficients)
    same = engine.create_secret_key(list(coefficients), 1)
    other = engine.create_secret_key(ternary(engine, 2))
    assert (key.level, same.level) == (engine.max_level, 1)
    ciphertext = engine.encrypt(values, key, 1)
    np.testing.assert_allclose(engine.decrypt(ciphertext, same), values, atol=ATOL)
    assert np.abs(engine.decrypt(ciphertext, other) - values).max() > 1.0


def test_given_coefficients_are_padded_to_twice_the_slot_count(engine, values):
    # Short arrays are padded with zeros, so a key from the first coefficients
    # alone equals a key from them followed by zeros.
    head = np.array([1, -1, 0, 1, 1], dtype=np.int64)
    full = np.zeros(2 * engine.slot_count, dtype=np.int64)
    full[:5] = head
    ciphertext = engine.encrypt(values, engine.create_secret_key(head))
    np.testing.assert_allclose(engine.decrypt(ciphertext, engine.create_secret_key(full)), values, atol=ATOL)
    # Empty, strided and other dtypes are accepted as coefficients (a lone
    # number is not: test_misuse.py).
    for secret in (np.array([], dtype=np.int64), full[::2], full.astype(np.int8)):
        assert engine.create_secret_key(secret).level == engine.max_level
    # One more coefficient than the ring has is refused (with every slot in
    # use, one more than a unit pads to two units).
    with raises(RuntimeError, "Create Custom Secret Key: the given input is too long to be processed."):
        engine.create_secret_key(np.zeros(ENGINE_RING_SIZE + 1, dtype=np.int64))


@pytest.mark.parametrize("call, label", [
    (lambda e, sk: e.create_secret_key(-1), "Create Secret Key"),
    (lambda e, sk: e.create_secret_key(e.max_level + 1), "Create Secret Key"),
    (lambda e, sk: e.create_secret_key(np.zeros(4, dtype=np.int64), -1), "Create Custom Secret Key"),
    (lambda e, sk: e.create_public_key(sk, e.max_level + 1), "Create Public Key"),
    # Switching keys stop one level lower: the top level is the extra one.
    (lambda e, sk: e.create_relinearization_key(sk, e.max_level), "Create Relinearization Key"),
])
def test_unreachable_levels_are_refused(engine, secret_key, call, label):
    with raises(RuntimeError, label + ": the target level cannot be reached with the current engine parameters."):
        call(engine, secret_key)


@pytest.mark.parametrize("call, message", [
    (lambda e, f: e.create_public_key(f["secret_key"]),
     "Create Public Key: the input secret key is not compatible with this engine."),
    (lambda e, f: e.create_public_key(f["secret_key"], 0),
     "Create Public Key: the input secret key is not compatible with this engine."),
    (lambda e, f: e.create_relinearization_key(f["secret_key"]),
     "Create Relinearization Key: the input secret key is not compatible with this engine."),
    (lambda e, f: e.create_conjugation_key(f["secret_key"], 0),
     "Create Conjugation Key: the input secret key is not compatible with this engine."),
    (lambda e, f: e.create_fixed_rotation_key(f["secret_key"], 3),
     "Create Fixed Rotation Key: the input secret key is not compatible with this engine."),
    (lambda e, f: e.create_rotation_key(f["secret_key"]),
     "Create Rotation Key: the input secret key is not compatible with this engine."),
])
def test_foreign_keys_are_refused_under_each_label(engine, foreign, call, message):
    with raises(RuntimeError, message):
        call(engine, foreign)


@pytest.mark.parametrize("call, message", [
    (lambda e, p: e.create_multiparty_public_key([], p["public_key_a"]),
     "Create Multiparty Public Key: the input public key b vector is empty."),
    (lambda e, p: e.create_multiparty_conjugation_key([]),
     "Create Multiparty Conjugation Key: the input conjugation key vector is empty."),
    (lambda e, p: e.create_multiparty_relinearization_key(()),
     "Create Multiparty Relinearization Key: the input relinearization key vector is empty."),
    (lambda e, p: e.create_multiparty_fixed_rotation_key([], 0),
     "Create Multiparty Fixed Rotation Key: the input fixed rotation key vector is empty."),
    (lambda e, p: e.create_multiparty_rotation_key([]),
     "Create Multiparty Rotation Key: the input rotation key vector is empty."),
])
def test_empty_key_lists_reach_the_engine(multiparty_engine, parties, call, message):
    with raises(RuntimeError, message):
        call(multiparty_engine, parties)


def test_parties_compute_and_decrypt_together(multiparty_engine, parties):
    engine = multiparty_engine
    secret_keys, public_key = parties["secret_keys"], parties["public_key"]
    x = np.random.default_rng(3).uniform(-1.0, 1.0, engine.slot_count)
    y = np.random.default_rng(4).uniform(-1.0, 1.0, engine.slot_count)

    relinearization_key = engine.create_multiparty_relinearization_key(
        [engine.create_individual_relinearization_key(key, public_key) for key in secret_keys])
    # A tuple and a generator of keys are lists too.
    rotation_key = engine.create_multiparty_rotation_key(
        tuple(engine.create_individual_rotation_key(key, public_key) for key in secret_keys))
    fixed_key = engine.create_multiparty_fixed_rotation_key(
        engine.create_individual_fixed_rotation_key(key, public_key, 3) for key in secret_keys)
    conjugation_key = engine.create_multiparty_conjugation_key(
        [engine.create_individual_conjugation_key(key, public_key) for key in secret_keys])
    assert fixed_key.delta == 3

    def joint_decrypt(ciphertext):
        shares = [engine.individual_decrypt(ciphertext, key) for key in secret_keys]
        return engine.multiparty_decrypt(ciphertext, shares)

    cx, cy = engine.encrypt(x, public_key), engine.encrypt(y, public_key)
    np.testing.assert_allclose(joint_decrypt(cx), x, atol=ATOL)
    np.testing.assert_allclose(joint_decrypt(engine.multiply(cx, cy, relinearization_key)), x * y, atol=ATOL)
    np.testing.assert_allclose(joint_decrypt(engine.rotate(cx, rotation_key, 5)), np.roll(x, 5), atol=ATOL)
    np.testing.assert_allclose(joint_decrypt(engine.rotate(cx, fixed_key)), np.roll(x, 3), atol=ATOL)
    z = engine.encrypt(x + 1j * y, public_key)
    np.testing.assert_allclose(joint_decrypt(engine.conjugate(z, conjugation_key)), x - 1j * y, atol=ATOL)


def test_three_parties_compute_and_decrypt_together(multiparty_engine):
    engine = multiparty_engine
    secret_keys = [engine.create_secret_key() for _ in range(3)]
    public_key_a = engine.create_public_key_a()
    public_key = engine.create_multiparty_public_key(
        [engine.create_public_key_b(key, public_key_a) for key in secret_keys], public_key_a)
    relinearization_key = engine.create_multiparty_relinearization_key(
        [engine.create_individual_relinearization_key(key, public_key) for key in secret_keys])
    rng = np.random.default_rng(5)
    x, y = rng.uniform(-1.0, 1.0, (2, engine.slot_count))

    product = engine.add(engine.multiply(engine.encrypt(x, public_key), engine.encrypt(y, public_key),
                                         relinearization_key), 0.5)
    shares = [engine.individual_decrypt(product, key) for key in secret_keys]
    # The shares combine in any order; without one of them the values stay hidden.
    for order in ([2, 0, 1], [1, 2, 0]):
        np.testing.assert_allclose(engine.multiparty_decrypt(product, [shares[i] for i in order]),
                                   x * y + 0.5, atol=ATOL)
    missing = engine.multiparty_decrypt(product, shares[:2])
    assert np.abs(missing - (x * y + 0.5)).max() > 1.0
