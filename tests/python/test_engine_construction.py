"""Engine(...): the four constructor forms, what each makes and how each fails."""

import os
import time

import pytest

import korvanfhe
from support import EMULATED_DEVICE

# (args, kwargs, slot count, max level). The max levels without a requested
# one are the most each ring's prime chain holds.
MADE = [
    ((), {}, 8192, 7),
    (("cpu",), {}, 8192, 7),
    (("parallel",), {}, 8192, 7),
    ((), {"thread_count": 8}, 8192, 7),
    ((), {"slot_count": 1000}, 1024, 7),
    ((), {"slot_count": 2}, 2, 7),
    ((), {"slot_count": 8192}, 8192, 7),
    ((), {"slot_count": None}, 8192, 7),
    ((), {"use_bootstrap": True}, 32768, 26),
    ((), {"use_bootstrap": True, "slot_count": 2**15}, 32768, 26),
    ((), {"use_multiparty": True}, 16384, 4),
    ((), {"use_multiparty": True, "slot_count": 100}, 128, 4),
    ((), {"use_bootstrap": None, "use_multiparty": 0}, 8192, 7),
    ((0,), {}, 4096, 0),
    ((2,), {}, 4096, 2),
    ((3,), {}, 8192, 3),
    ((12,), {"mode": "parallel"}, 16384, 12),
    ((), {"max_level": 36}, 32768, 36),
    ((77,), {}, 65536, 77),
    ((4,), {"use_multiparty": True}, 16384, 4),
    ((29,), {"use_multiparty": True}, 65536, 29),
    ((), {"slot_count": 1000, "max_level": 20}, 1024, 20),
    ((), {"slot_count": 16, "max_level": 1, "use_multiparty": True}, 16, 1),
    ((14, 1), {}, 8192, 7),
    ((14, 1), {"log_slot_count": 13}, 8192, 7),
    ((14, 1), {"log_slot_count": 3}, 8, 7),
    ((13, 1, "parallel"), {"thread_count": 2}, 4096, 2),
    ((14, 1), {"use_multiparty": True}, 8192, 1),
    ((17, 16), {}, 65536, 62),
    # "gpu" arguments are not looked at in the other modes.
    ((), {"device_id": -1, "cuda_grid_size_multiplier": 0}, 8192, 7),
    (("parallel",), {"device_id": -1, "cuda_grid_size_multiplier": 70000}, 8192, 7),
]


@pytest.mark.parametrize("args, kwargs, slot_count, max_level", MADE)
def test_engine_is_made(args, kwargs, slot_count, max_level):
    engine = korvanfhe.Engine(*args, **kwargs)
    assert (engine.slot_count, engine.max_level) == (slot_count, max_level)


# (args, kwargs, exception, message); each row also shows which check comes first.
REFUSED = [
    ((), {"use_bootstrap": True, "use_multiparty": True, "mode": "nope"}, ValueError,
     "Bootstrap and multiparty cannot be used together yet."),
    ((78,), {}, ValueError, "Not supported max level."),
    ((-1,), {}, ValueError, "Not supported max level."),
    ((30,), {"use_multiparty": True}, ValueError, "Not supported max level."),
    ((), {"slot_count": 1, "max_level": 78}, ValueError, "Not supported max level."),
    ((), {"slot_count": 1}, ValueError, "The given slot count is too small."),
    ((), {"slot_count": -5, "mode": "nope"}, ValueError, "The given slot count is too small."),
    ((), {"slot_count": 8193}, ValueError, "The given slot count is too large."),
    ((), {"slot_count": 2**15 + 1, "use_bootstrap": True}, ValueError, "The given slot count is too large."),
    ((), {"slot_count": 4097, "max_level": 2}, ValueError, "The given slot count is too large."),
    (("CPU",), {}, RuntimeError, "Not supported mode"),
    ((" cpu",), {}, RuntimeError, "Not supported mode"),
    ((5, "Parallel"), {}, RuntimeError, "Not supported mode"),
    ((12, 1, "nope"), {}, RuntimeError, "Not supported mode"),
    ((14, 0), {}, ValueError, "The given special prime count is too small."),
    ((14, 17), {}, ValueError, "The given special prime count is too large."),
    ((12, 1), {}, ValueError, "The given log coefficient count is too small."),
    ((18, 1), {}, ValueError, "The given log coefficient count is too large."),
    ((13, 1), {"use_multiparty": True}, ValueError, "The given log coefficient count is too small."),
    ((14, 1), {"log_slot_count": 14}, ValueError, "The given log slot count is too large."),
    ((14, 1), {"log_slot_count": -2}, ValueError, "The given log slot count is too small."),
    (("parallel",), {"thread_count": -1}, ValueError, "The given thread count is too small."),
    (("gpu",), {"device_id": -1}, ValueError, "The given CUDA device id is invalid."),
    (("gpu",), {"cuda_grid_size_multiplier": 0}, ValueError, "The given CUDA grid size multiplier is too small."),
    (("gpu",), {"cuda_grid_size_multiplier": 65536}, ValueError,
     "The given CUDA grid size multiplier is too large."),
    ((13, 17, "gpu"), {}, ValueError, "The given special prime count is too large."),
    ((13, 16), {}, ValueError, "CKKS Parameters: unsupported config."),
    ((13, 16, "gpu"), {}, ValueError, "CKKS Parameters: unsupported config."),
]


@pytest.mark.parametrize("args, kwargs, exception, message", REFUSED)
def test_engine_is_refused(args, kwargs, exception, message):
    with pytest.raises(exception) as caught:
        korvanfhe.Engine(*args, **kwargs)
    assert str(caught.value) == message


# No driver or device here: every "gpu" engine that passes the checks fails
# in the CUDA runtime of the shipped module.
@pytest.mark.skipif(EMULATED_DEVICE, reason="the emulated module has a device")
@pytest.mark.parametrize("args, kwargs", [
    (("gpu",), {}),
    ((2, "gpu"), {}),
    ((14, 1, "gpu"), {"thread_count": 64, "device_id": 3}),
])
def test_gpu_engine_reports_the_cuda_error(args, kwargs):
    with pytest.raises(RuntimeError, match="^CUDA Error: "):
        korvanfhe.Engine(*args, **kwargs)


# The emulated module's stand-in has one device, 0, the default; another id
# fails in its runtime as on a machine with one device.
@pytest.mark.skipif(not EMULATED_DEVICE, reason="the shipped module has no device here")
def test_gpu_engine_is_made_on_the_emulated_device():
    engine = korvanfhe.Engine("gpu")
    assert (engine.slot_count, engine.max_level) == (8192, 7)
    with pytest.raises(RuntimeError, match="^CUDA Error: stand-in: no such device"):
        korvanfhe.Engine("gpu", device_id=1)


@pytest.mark.parametrize("args, kwargs", [
    ((), {"max_level": 5, "use_bootstrap": True}),
    ((14, 1), {"use_bootstrap": True}),
    ((), {"max_level": 2**31}),
    ((), {"slot_count": 2**31}),
    ((2.0,), {}),
    ((), {"max_level": None}),
    ((), {"slot_count": 1000, "max_level": None}),
    ((), {"log_coeff_count": 14}),
    ((), {"unknown": 1}),
    ((1, 2, 3, 4), {}),
])
def test_arguments_that_fit_no_form_raise_type_error(args, kwargs):
    with pytest.raises(TypeError, match="__init__\\(\\): incompatible constructor arguments"):
        korvanfhe.Engine(*args, **kwargs)


def thread_count():
    return len(os.listdir("/proc/self/task"))


def thread_count_once_joined(expected, timeout=5.0):
    """The thread count once it reaches `expected`, or after the timeout. A
    joined thread can still be listed for a moment: the kernel wakes the
    joining thread before it removes the exiting one from /proc."""
    deadline = time.monotonic() + timeout
    while thread_count() != expected and time.monotonic() < deadline:
        time.sleep(0.001)
    return thread_count()


@pytest.mark.parametrize("args, kwargs, workers", [
    (("parallel",), {}, 4),
    (("parallel",), {"thread_count": 8}, 8),
    ((2, "parallel"), {"thread_count": 1}, 1),
    ((), {"thread_count": 8}, 0),
])
def test_parallel_engine_runs_its_workers_for_its_life(args, kwargs, workers):
    before = thread_count()
    engine = korvanfhe.Engine(*args, **kwargs)
    assert thread_count() == before + workers
    del engine
    assert thread_count_once_joined(before) == before


def test_failed_construction_leaves_no_threads():
    before = thread_count()
    with pytest.raises(ValueError):
        korvanfhe.Engine(13, 16, "parallel")
    assert thread_count_once_joined(before) == before


def test_engine_facts_are_read_only():
    engine = korvanfhe.Engine(2)
    for name in ("slot_count", "max_level"):
        with pytest.raises(AttributeError):
            setattr(engine, name, 1)
    with pytest.raises(AttributeError):
        engine.anything = 1
    assert (engine.slot_count, engine.max_level) == (4096, 2)
