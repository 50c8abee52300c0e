"""conjugate, rotate, rotate_batch, rescale, ntt, intt, level_down and clone."""

import gc

import numpy as np
import pytest

import korvanfhe
from support import raises

# Tolerance: rotations and conjugations (key switching at scale 2^40) come
# back within about 1e-9; a rescaled product keeps only about 1e-6.
ATOL = 1e-6
RESCALED_ATOL = 1e-4


@pytest.mark.parametrize("delta", [1, 5, -1, 4096 + 3, 0])
def test_rotation_by_any_amount(engine, secret_key, rotation_key, ciphertext, values, delta):
    rotated = engine.rotate(ciphertext, rotation_key, delta)
    assert rotated is not ciphertext
    np.testing.assert_allclose(engine.decrypt(rotated, secret_key), np.roll(values, delta), atol=ATOL)


def test_rotations_with_fixed_keys_and_batches(engine, secret_key, rotation_key, ciphertext, values):
    keys = [engine.create_fixed_rotation_key(secret_key, delta) for delta in (3, -2)]
    np.testing.assert_allclose(engine.decrypt(engine.rotate(ciphertext, keys[0]), secret_key),
                               np.roll(values, 3), atol=ATOL)
    batch = engine.rotate_batch(ciphertext, keys)
    assert isinstance(batch, list) and len(batch) == 2
    for result, delta in zip(batch, (3, -2)):
        np.testing.assert_allclose(engine.decrypt(result, secret_key), np.roll(values, delta), atol=ATOL)
    deltas = [7, 0, -7]
    batch = engine.rotate_batch(ciphertext, rotation_key, deltas)
    assert [type(result) for result in batch] == [korvanfhe.Ciphertext] * 3
    for result, delta in zip(batch, deltas):
        np.testing.assert_allclose(engine.decrypt(result, secret_key), np.roll(values, delta), atol=ATOL)
    with raises(RuntimeError, "Batch Rotate Ciphertext With Rotation Key: the input delta vector is empty."):
        engine.rotate_batch(ciphertext, rotation_key, [])
    with pytest.raises(TypeError):
        engine.rotate(ciphertext, 5)


def test_plaintext_rotation_and_conjugation(engine, secret_key, public_key, conjugation_key):
    z = np.linspace(-1.0, 1.0, engine.slot_count) * (1 + 0.5j)
    plaintext = engine.encode(z)
    np.testing.assert_allclose(engine.decode(engine.rotate(plaintext, 2)), np.roll(z, 2), atol=ATOL)
    np.testing.assert_allclose(engine.decode(engine.conjugate(plaintext)), np.conj(z), atol=ATOL)
    ciphertext = engine.encrypt(z, public_key)
    np.testing.assert_allclose(engine.decrypt(engine.conjugate(ciphertext, conjugation_key), secret_key),
                               np.conj(z), atol=ATOL)


def test_forms_and_levels(engine, secret_key, ciphertext, other_ciphertext, values, other_values):
    for convert in (engine.ntt, engine.intt, lambda text: engine.intt(engine.ntt(text))):
        result = convert(ciphertext)
        assert result is not ciphertext and result.level == ciphertext.level
        np.testing.assert_allclose(engine.decrypt(result, secret_key), values, atol=ATOL)
    lowered = engine.level_down(ciphertext, 0)
    assert lowered.level == 0
    np.testing.assert_allclose(engine.decrypt(lowered, secret_key), values, atol=ATOL)
    product = engine.multiply(ciphertext, other_ciphertext)
    rescaled = engine.rescale(product)
    assert rescaled.level == product.level
    np.testing.assert_allclose(engine.decrypt(rescaled, secret_key), values * other_values, atol=RESCALED_ATOL)
    with raises(RuntimeError, "Level Down Ciphertext: the target level cannot be reached."):
        engine.level_down(lowered, 1)


def test_plaintext_forms_and_levels(engine, values):
    plaintext = engine.encode(values)
    for result in (engine.ntt(plaintext), engine.intt(plaintext), engine.clone(plaintext),
                   engine.level_down(plaintext, 1), engine.rescale(plaintext)):
        assert isinstance(result, korvanfhe.Plaintext) and result is not plaintext
    lowered = engine.level_down(plaintext, 1)
    assert lowered.level == 1
    np.testing.assert_allclose(engine.decode(lowered), values, atol=ATOL)


def test_clone_is_a_new_object(engine, secret_key, public_key, values):
    ciphertext = engine.encrypt(values, public_key)
    copy = engine.clone(ciphertext)
    assert copy is not ciphertext and isinstance(copy, korvanfhe.Ciphertext)
    del ciphertext
    gc.collect()
    np.testing.assert_allclose(engine.decrypt(copy, secret_key), values, atol=ATOL)


def test_keys_made_by_a_generator_live_through_the_call(engine, secret_key, ciphertext, values):
    # Nothing but the call holds these keys: the binding keeps them alive.
    batch = engine.rotate_batch(ciphertext, (engine.create_fixed_rotation_key(secret_key, d) for d in (1, 2)))
    for result, delta in zip(batch, (1, 2)):
        np.testing.assert_allclose(engine.decrypt(result, secret_key), np.roll(values, delta), atol=ATOL)
