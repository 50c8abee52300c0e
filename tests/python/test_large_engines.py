"""The engines the constructor makes without sizes: one chain of products,
rescales and a rotation on each, against numpy. Their rings are the large
ones (up to 2^16 coefficients), so these tests take seconds each."""

import numpy as np
import pytest

import korvanfhe

pytestmark = pytest.mark.slow

# Tolerance: at the default scale (2^40) the rotated product of two rescales
# comes back within about 2e-6; the bootstrap and multiparty scales keep
# far more (1e-10 and less).
ATOL = 1e-4
DELTA = 3


def chain(engine, public_key, relinearization_key, fixed_rotation_key, decrypt):
    """x and y encrypted, x·y, x²·y and x²·y rotated, each checked after decryption."""
    x, y = np.random.default_rng(13).uniform(-1.0, 1.0, (2, engine.slot_count))
    cx, cy = engine.encrypt(x, public_key), engine.encrypt(y, public_key)
    np.testing.assert_allclose(decrypt(cx), x, atol=ATOL)
    xy = engine.rescale(engine.multiply(cx, cy, relinearization_key))
    assert xy.polynomial_count == 2
    np.testing.assert_allclose(decrypt(xy), x * y, atol=ATOL)
    xxy = engine.rescale(engine.multiply(xy, cx, relinearization_key))
    np.testing.assert_allclose(decrypt(xxy), x * x * y, atol=ATOL)
    rotated = engine.rotate(xxy, fixed_rotation_key)
    np.testing.assert_allclose(decrypt(rotated), np.roll(x * x * y, DELTA), atol=ATOL)


@pytest.mark.parametrize("kwargs, slot_count", [
    ({}, 8192),
    ({"use_bootstrap": True}, 32768),
], ids=["default", "bootstrap"])
def test_products_rescales_and_rotation(kwargs, slot_count):
    engine = korvanfhe.Engine(**kwargs)
    assert engine.slot_count == slot_count
    secret_key = engine.create_secret_key()
    public_key = engine.create_public_key(secret_key)

    def decrypt(ciphertext):
        return engine.decrypt(ciphertext, secret_key)

    chain(engine, public_key, engine.create_relinearization_key(secret_key),
          engine.create_fixed_rotation_key(secret_key, DELTA), decrypt)


def test_multiparty_products_rescales_and_rotation():
    engine = korvanfhe.Engine(use_multiparty=True)
    assert engine.slot_count == 16384
    secret_keys = [engine.create_secret_key() for _ in range(2)]
    public_key_a = engine.create_public_key_a()
    public_key = engine.create_multiparty_public_key(
        [engine.create_public_key_b(key, public_key_a) for key in secret_keys], public_key_a)
    relinearization_key = engine.create_multiparty_relinearization_key(
        [engine.create_individual_relinearization_key(key, public_key) for key in secret_keys])
    fixed_rotation_key = engine.create_multiparty_fixed_rotation_key(
        [engine.create_individual_fixed_rotation_key(key, public_key, DELTA) for key in secret_keys])

    def decrypt(ciphertext):
        shares = [engine.individual_decrypt(ciphertext, key) for key in secret_keys]
        return engine.multiparty_decrypt(ciphertext, shares)

    chain(engine, public_key, relinearization_key, fixed_rotation_key, decrypt)
