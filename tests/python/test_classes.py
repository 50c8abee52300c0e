"""Keys and texts as Python sees them: read-only facts that outlive the engine."""

import gc

import numpy as np
import pytest

import korvanfhe
from test_module import MEMBERS


@pytest.mark.parametrize("name", list(MEMBERS))
def test_every_member_is_a_read_only_property(name):
    cls = getattr(korvanfhe, name)
    for member in MEMBERS[name]:
        prop = vars(cls)[member]
        assert isinstance(prop, property) and prop.fget is not None and prop.fset is None


def test_texts_report_units_level_and_polynomials(engine, public_key, relinearization_key):
    slots = engine.slot_count
    long_ct = engine.encrypt([0.5] * (3 * slots), public_key)
    assert len(long_ct) == 3
    assert long_ct.level == engine.max_level and long_ct.polynomial_count == 2
    assert len(engine.encrypt([0.5] * (slots + 1), public_key)) == 2

    low = engine.encrypt([0.5], public_key, 1)
    assert (len(low), low.level) == (1, 1)
    assert engine.multiply(low, low).polynomial_count == 3
    assert engine.multiply(low, low, relinearization_key).polynomial_count == 2

    # More units or more primes hold more memory.
    one = engine.encrypt([0.5], public_key)
    assert long_ct.nbytes > one.nbytes > low.nbytes
    assert long_ct.serialized_nbytes > one.serialized_nbytes > low.serialized_nbytes

    plaintext = engine.encode(np.zeros(2 * slots), 1)
    assert (len(plaintext), plaintext.level) == (2, 1)


def test_key_facts(engine, secret_key, public_key):
    # A secret key holds at least one word per coefficient and prime of its level.
    n = 2 * engine.slot_count
    assert secret_key.level == engine.max_level
    assert secret_key.nbytes >= 8 * (engine.max_level + 1) * n
    assert public_key.level == engine.max_level
    assert engine.create_secret_key(0).level == 0

    fixed = engine.create_fixed_rotation_key(secret_key, 5, 1)
    assert (fixed.delta, fixed.level) == (5, 1)
    assert engine.create_fixed_rotation_key(secret_key, -1).delta == engine.slot_count - 1
    assert engine.create_relinearization_key(secret_key, 1).level == 1
    assert engine.create_rotation_key(secret_key, 1).level == 1
    assert engine.create_conjugation_key(secret_key, 0).level == 0


def test_properties_refuse_assignment(ciphertext, secret_key):
    with pytest.raises(AttributeError):
        ciphertext.level = 0
    with pytest.raises(AttributeError):
        secret_key.nbytes = 0
    with pytest.raises(AttributeError):
        secret_key.anything = 0


def test_keys_and_texts_outlive_their_engine():
    engine = korvanfhe.Engine(1)
    secret_key = engine.create_secret_key()
    public_key = engine.create_public_key(secret_key)
    ciphertext = engine.encrypt([1.0, 2.0], public_key)
    facts = (secret_key.level, secret_key.nbytes, public_key.serialized_nbytes,
             len(ciphertext), ciphertext.level, ciphertext.polynomial_count, ciphertext.nbytes)
    del engine
    gc.collect()
    assert (secret_key.level, secret_key.nbytes, public_key.serialized_nbytes,
            len(ciphertext), ciphertext.level, ciphertext.polynomial_count, ciphertext.nbytes) == facts
    # And work with a new engine of the same parameters.
    engine = korvanfhe.Engine(1)
    # A fresh encryption at scale 2^40 decrypts within about 1e-10.
    np.testing.assert_allclose(engine.decrypt(ciphertext, secret_key)[:2], [1.0, 2.0], atol=1e-7)
