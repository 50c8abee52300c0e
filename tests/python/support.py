"""Shared pieces of the korvanfhe suites."""

import contextlib
import mmap
import os

import numpy as np
import pytest

# What an engine operation throws until it is built.
NOT_BUILT = "not implemented"
PENDING = "engine operation not built yet"

# Set by `make test-python-emulated`: the module under test is the test-only
# build on the CUDA stand-in and emulated kernels, where "gpu" engines run.
EMULATED_DEVICE = os.environ.get("KORVAN_EMULATED_DEVICE") == "1"

# The coefficient count of the value tests' ring (2^13), whatever the slot
# count of the engine on it.
ENGINE_RING_SIZE = 1 << 13

# The message of an array whose padded length does not fit an int.
TOO_LONG_FOR_A_VECTOR = "cannot create std::vector larger than max_size()"


def xfail_if_not_built(error):
    """Turns the engine's placeholder failure into an expected failure."""
    if isinstance(error, RuntimeError) and str(error) == NOT_BUILT:
        pytest.xfail(PENDING)


@contextlib.contextmanager
def raises(expected, message=None, prefix=None):
    """Like pytest.raises with an exact message (or message prefix), except
    that an engine operation not built yet makes the test an expected failure
    rather than a mismatch."""
    try:
        yield
    except Exception as error:  # noqa: BLE001 - checked just below
        xfail_if_not_built(error)
        assert type(error) is expected, f"{type(error).__name__}: {error}"
        if message is not None:
            assert str(error) == message, str(error)
        if prefix is not None:
            assert str(error).startswith(prefix), str(error)
        return
    pytest.fail(f"DID NOT RAISE {expected.__name__}")


def untouched_array(count, dtype):
    """A C-contiguous array of `count` elements whose memory is only reserved:
    enough to show that a length is refused before anything is copied."""
    size = count * np.dtype(dtype).itemsize
    no_reserve = getattr(mmap, "MAP_NORESERVE", 0x4000)  # Linux's value; the name is Python 3.13's
    buffer = mmap.mmap(-1, size, flags=mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS | no_reserve)
    return np.frombuffer(buffer, dtype=dtype)
