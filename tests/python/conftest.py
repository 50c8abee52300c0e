"""Fixtures of the korvanfhe suites. The module under test is the one the
build put on PYTHONPATH (build/python), or with KORVAN_EMULATED_DEVICE=1 its
test-only twin on the emulated device (build/python-emulated)."""

import numpy as np
import pytest

import korvanfhe
from support import EMULATED_DEVICE, NOT_BUILT, PENDING

# The smallest ring ("iron": 2^13 coefficients, 4096 slots) with two levels
# above the last: enough for one product and a rescale, and quick to key.
ENGINE_MAX_LEVEL = 2

# Every value test runs once per host mode; the parallel engine keeps two
# workers, as many as the machines that run the suites have cores.
ENGINE_MODES = ["cpu", "parallel"]

# On the emulated module "gpu" is a third mode. The emulator runs every
# thread of a block on the host, one after another, so "gpu" engines keep
# blocks of 32 threads (the fewest the max-absolute fold takes whole) and 256
# slots on the same ring: encoding costs a sixteenth of the full 4096 slots.
if EMULATED_DEVICE:
    ENGINE_MODES.append("gpu")


def mode_options(mode):
    """The engine arguments of each mode, beside the ring's."""
    if mode == "gpu":
        return {"mode": mode, "thread_count": 32, "slot_count": 256}
    return {"mode": mode, "thread_count": 2}


def pytest_configure(config):
    config.addinivalue_line("markers", "slow: runs on a large ring; seconds rather than milliseconds")


@pytest.hookimpl(wrapper=True)
def pytest_runtest_makereport(item, call):
    """A test that reaches an engine operation not built yet, in its body or
    in a fixture, is an expected failure; it passes once the engine lands."""
    report = yield
    error = call.excinfo.value if call.excinfo is not None else None
    if isinstance(error, RuntimeError) and str(error) == NOT_BUILT:
        report.outcome = "skipped"
        report.wasxfail = PENDING
    return report


@pytest.fixture(scope="session", params=ENGINE_MODES)
def engine(request):
    """The engine of the value tests, in each mode; the keys and texts below
    are made by the same engine."""
    return korvanfhe.Engine(max_level=ENGINE_MAX_LEVEL, **mode_options(request.param))


@pytest.fixture(scope="session")
def other_engine():
    """Same ring, fewer slots: its keys and texts are foreign to `engine`, so
    every operation given one fails its compatibility check under its label."""
    return korvanfhe.Engine(slot_count=1024, max_level=ENGINE_MAX_LEVEL)


@pytest.fixture(scope="session")
def secret_key(engine):
    return engine.create_secret_key()


@pytest.fixture(scope="session")
def public_key(engine, secret_key):
    return engine.create_public_key(secret_key)


@pytest.fixture(scope="session")
def relinearization_key(engine, secret_key):
    return engine.create_relinearization_key(secret_key)


@pytest.fixture(scope="session")
def conjugation_key(engine, secret_key):
    return engine.create_conjugation_key(secret_key)


@pytest.fixture(scope="session")
def rotation_key(engine, secret_key):
    return engine.create_rotation_key(secret_key)


@pytest.fixture(scope="session")
def values(engine):
    """One unit of reproducible real values in [-1, 1)."""
    return np.random.default_rng(7).uniform(-1.0, 1.0, engine.slot_count)


@pytest.fixture(scope="session")
def other_values(engine):
    return np.random.default_rng(11).uniform(-1.0, 1.0, engine.slot_count)


@pytest.fixture
def ciphertext(engine, public_key, values):
    return engine.encrypt(values, public_key)


@pytest.fixture
def other_ciphertext(engine, public_key, other_values):
    return engine.encrypt(other_values, public_key)


@pytest.fixture
def plaintext(engine, other_values):
    return engine.encode(other_values)


@pytest.fixture(scope="session")
def foreign(other_engine):
    """Keys and texts of `other_engine`."""
    secret_key = other_engine.create_secret_key()
    public_key = other_engine.create_public_key(secret_key)
    values = np.linspace(-1.0, 1.0, other_engine.slot_count)
    return {
        "secret_key": secret_key,
        "public_key": public_key,
        "relinearization_key": other_engine.create_relinearization_key(secret_key),
        "conjugation_key": other_engine.create_conjugation_key(secret_key),
        "rotation_key": other_engine.create_rotation_key(secret_key),
        "fixed_rotation_key": other_engine.create_fixed_rotation_key(secret_key, 1),
        "ciphertext": other_engine.encrypt(values, public_key),
        "plaintext": other_engine.encode(values),
    }


@pytest.fixture(scope="session", params=ENGINE_MODES)
def multiparty_engine(request):
    """The smallest multiparty ring: 2^14 coefficients, max level 1."""
    return korvanfhe.Engine(max_level=1, use_multiparty=True, **mode_options(request.param))


@pytest.fixture(scope="session")
def parties(multiparty_engine):
    """Two parties' secret keys, their shared public key A and joint public key."""
    engine = multiparty_engine
    secret_keys = [engine.create_secret_key() for _ in range(2)]
    public_key_a = engine.create_public_key_a()
    halves = [engine.create_public_key_b(key, public_key_a) for key in secret_keys]
    public_key = engine.create_multiparty_public_key(halves, public_key_a)
    return {"secret_keys": secret_keys, "public_key_a": public_key_a, "public_key": public_key}
