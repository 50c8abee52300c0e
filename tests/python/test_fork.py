"""An engine made and used before a fork, used in the child (os.fork, or
multiprocessing's "fork" start method): its operations finish, in "parallel"
mode on workers of the child's own, give the parent's results, and draw
randomness that is not the parent's."""

import multiprocessing
import os
import signal

import numpy as np
import pytest

import korvanfhe

# Well under a second of work; a child that has not answered by then waits
# for workers that do not exist in it.
CHILD_LIMIT = 60

# Values in [-1, 1): a relinearised product decodes within about 1e-8 at
# scale 2^40, far below this and far below the values.
ATOL = 1e-6

STARTS = ["os.fork", "multiprocessing"]

# Python warns that forking a process with threads may deadlock the child:
# the case under test.
pytestmark = pytest.mark.filterwarnings("ignore:This process .* is multi-threaded:DeprecationWarning")


def outcome(work):
    try:
        return "done", work()
    except Exception as error:  # noqa: BLE001 - reported by the parent
        return "failed", f"{type(error).__name__}: {error}"


def in_child(start, work):
    """The result of work() run in a forked child. A child that has not
    answered within CHILD_LIMIT seconds is killed and the test fails."""
    receiver, sender = multiprocessing.Pipe(duplex=False)
    if start == "os.fork":
        pid = os.fork()
        if pid == 0:
            try:
                sender.send(outcome(work))
            finally:
                os._exit(0)  # never back into the test runner

        def kill():
            os.kill(pid, signal.SIGKILL)

        def join():
            os.waitpid(pid, 0)
    else:
        process = multiprocessing.get_context("fork").Process(target=lambda: sender.send(outcome(work)))
        process.start()
        kill, join = process.kill, process.join
    sender.close()
    try:
        if not receiver.poll(CHILD_LIMIT):
            kill()
            pytest.fail(f"the child did not answer within {CHILD_LIMIT} s")
        # Before the join: a long answer fills the pipe, and the child waits
        # for it to be read.
        status, result = receiver.recv()
    finally:
        join()
        receiver.close()
    assert status == "done", result
    return result


@pytest.fixture(scope="module", params=["cpu", "parallel"])
def keyed(request):
    """An engine with its keys, used before any fork."""
    engine = korvanfhe.Engine(max_level=2, mode=request.param, thread_count=2)
    secret_key = engine.create_secret_key()
    return {"engine": engine, "secret_key": secret_key,
            "public_key": engine.create_public_key(secret_key),
            "relinearization_key": engine.create_relinearization_key(secret_key)}


@pytest.mark.parametrize("start", STARTS)
def test_child_computes_as_the_parent(keyed, start):
    engine, public_key, relinearization_key = keyed["engine"], keyed["public_key"], keyed["relinearization_key"]
    rng = np.random.default_rng(5)
    x, y = rng.uniform(-1.0, 1.0, (2, engine.slot_count))
    cx, cy = engine.encrypt(x, public_key), engine.encrypt(y, public_key)
    product = engine.serialize_ciphertext(engine.multiply(cx, cy, relinearization_key))

    def work():
        fresh = engine.multiply(engine.encrypt(x, public_key), engine.encrypt(y, public_key), relinearization_key)
        return (engine.serialize_ciphertext(engine.multiply(cx, cy, relinearization_key)),
                engine.decrypt(fresh, keyed["secret_key"]))

    child_product, decrypted = in_child(start, work)
    assert child_product == product
    np.testing.assert_allclose(decrypted, x * y, atol=ATOL)


@pytest.mark.parametrize("start", STARTS)
def test_child_draws_other_randomness(keyed, start):
    engine, public_key = keyed["engine"], keyed["public_key"]
    values = np.linspace(-1.0, 1.0, engine.slot_count)

    def work():
        return engine.serialize_ciphertext(engine.encrypt(values, public_key))

    same = in_child(start, work) == engine.serialize_ciphertext(engine.encrypt(values, public_key))
    assert not same, "the child drew the parent's randomness"


@pytest.mark.parametrize("start", STARTS)
def test_child_destroys_an_engine_it_never_used(start):
    engines = [korvanfhe.Engine(max_level=2, mode="parallel", thread_count=2)]
    engines[0].create_secret_key()

    def work():
        engines.clear()  # the child's only reference
        return "destroyed"

    assert in_child(start, work) == "destroyed"
