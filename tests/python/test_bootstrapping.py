"""Lossy bootstrapping and the modulus raise through the module, on the
bootstrap ring (2^16 coefficients) at 4 slots, where one stage is the only
stage count allowed; the full bootstrap is checked by the C++ suite."""

import numpy as np
import pytest

import korvanfhe

pytestmark = pytest.mark.slow

# The modular reduction is a polynomial with three double angles: values of
# magnitude at most 0.7 come back within about 1e-4; 1e-3 still fails any
# wrong stage, factor or key (errors of the values' own size).
ATOL = 1e-3
STAGES = 1


def test_lossy_bootstrap_and_mod_raise():
    engine = korvanfhe.Engine(slot_count=4, use_bootstrap=True, mode="parallel", thread_count=2)
    secret_key = engine.create_secret_key()
    relinearization_key = engine.create_relinearization_key(secret_key)
    conjugation_key = engine.create_conjugation_key(secret_key)
    key = engine.create_lossy_bootstrap_key(secret_key, STAGES, size="medium")
    assert isinstance(key, korvanfhe.LossyBootstrapKey)

    rng = np.random.default_rng(5)
    values = 0.5 * (rng.uniform(-1, 1, 4) + 1j * rng.uniform(-1, 1, 4))
    ciphertext = engine.encrypt(values, secret_key, 3)

    result = engine.lossy_bootstrap(ciphertext, relinearization_key, conjugation_key, key)
    assert result.level > ciphertext.level
    np.testing.assert_allclose(engine.decrypt(result, secret_key), values, atol=ATOL)

    raised = engine.mod_raise(ciphertext, key)
    assert raised.level > result.level

    # Below the stage count there is nothing to take the first transform from.
    low = engine.level_down(ciphertext, 0)
    with pytest.raises(RuntimeError, match="^Lossy Bootstrap Ciphertext With Lossy Bootstrap Key: "):
        engine.lossy_bootstrap(low, relinearization_key, conjugation_key, key)
