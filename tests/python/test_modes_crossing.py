"""Keys and texts made by an engine of one mode and used by an engine of
another on the same parameters: a "gpu" engine leaves its words on the
device, and a host engine must read those, not the stale host copy."""

import itertools

import numpy as np
import pytest

import korvanfhe
from conftest import ENGINE_MODES

# Products and rotations at scale 2^40 come back within about 1e-8.
ATOL = 1e-6

# The same ring and slot count in every mode, so that objects cross; "gpu"
# engines keep the emulator's small blocks and slot count (conftest.py).
SLOTS = 256


def make_engine(mode):
    options = {"thread_count": 32} if mode == "gpu" else {"thread_count": 2}
    return korvanfhe.Engine(mode=mode, slot_count=SLOTS, max_level=2, **options)


@pytest.fixture(scope="module")
def engines():
    return {mode: make_engine(mode) for mode in ENGINE_MODES}


@pytest.mark.parametrize("maker,user", [pair for pair in itertools.permutations(ENGINE_MODES, 2)],
                         ids=lambda mode: mode)
def test_objects_used_by_an_engine_of_another_mode(engines, maker, user):
    made, using = engines[maker], engines[user]
    rng = np.random.default_rng(7)
    x = rng.uniform(-1, 1, SLOTS)
    sk = made.create_secret_key()
    pk = made.create_public_key(sk)
    rk = made.create_relinearization_key(sk)
    fixed = made.create_fixed_rotation_key(sk, 3)
    ct = made.encrypt(x, pk)

    product = using.multiply(ct, ct, rk)
    np.testing.assert_allclose(using.decrypt(product, sk), x * x, atol=ATOL)
    np.testing.assert_allclose(using.decrypt(using.rotate(ct, fixed), sk), np.roll(x, 3), atol=ATOL)
    np.testing.assert_allclose(using.decrypt(using.encrypt(x, pk), sk), x, atol=ATOL)
    # And back: what the other engine made or changed reads right where the keys came from.
    np.testing.assert_allclose(made.decrypt(product, sk), x * x, atol=ATOL)
    using.add(ct, ct, out=ct)
    np.testing.assert_allclose(made.decrypt(ct, sk), 2 * x, atol=ATOL)
    np.testing.assert_allclose(made.decrypt(made.multiply(ct, ct, rk), sk), 4 * x * x, atol=ATOL)
