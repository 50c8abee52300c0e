"""make_power_basis, make_chebyshev_basis, weighted_sum, evaluate_polynomial,
evaluate_chebyshev_polynomial, sum and vstack, against numpy."""

import gc

import numpy as np
import numpy.polynomial.chebyshev as cheb
import numpy.polynomial.polynomial as poly
import pytest

import korvanfhe
from support import raises

# Products and relinearizations at scale 2^40 come back within about 1e-9
# per slot; a sum over 4096 slots of values in [-1, 1) adds up twelve such
# rotations on values of up to about 100.
ATOL = 1e-6
SUM_ATOL = 1e-5

UNREACHABLE = ": the target level cannot be reached with the current engine parameters."
TOO_DEEP = ": the level of the input ciphertext is less than the target level."


def chebyshev(x, k):
    return cheb.chebval(x, [0] * k + [1])


@pytest.fixture
def two_units(engine, public_key, values, other_values):
    return engine.encrypt(np.concatenate([values, other_values]), public_key)


def test_bases_hold_powers_and_chebyshev_polynomials(engine, secret_key, relinearization_key, ciphertext,
                                                     values):
    powers = engine.make_power_basis(ciphertext, 4, relinearization_key)
    assert isinstance(powers, list) and [type(entry) for entry in powers] == [korvanfhe.Ciphertext] * 4
    # x^k lies ceil(log2 k) levels below x.
    assert [entry.level for entry in powers] == [2, 1, 0, 0]
    for k, entry in enumerate(powers, start=1):
        np.testing.assert_allclose(engine.decrypt(entry, secret_key), values ** k, atol=ATOL)
    chebyshevs = engine.make_chebyshev_basis(ciphertext, max_power=3, relinearization_key=relinearization_key)
    assert len(chebyshevs) == 3
    for k, entry in enumerate(chebyshevs, start=1):
        np.testing.assert_allclose(engine.decrypt(entry, secret_key), chebyshev(values, k), atol=ATOL)
    # The basis belongs to the list alone.
    del powers, chebyshevs
    gc.collect()
    np.testing.assert_allclose(engine.decrypt(ciphertext, secret_key), values, atol=ATOL)


def test_bases_of_long_ciphertexts(engine, secret_key, relinearization_key, two_units, values, other_values):
    squares = engine.make_power_basis(two_units, 2, relinearization_key)[1]
    np.testing.assert_allclose(engine.decrypt(squares, secret_key),
                               np.concatenate([values, other_values]) ** 2, atol=ATOL)


@pytest.mark.parametrize("weights, real", [
    ([0, 1, 2], False),
    ([-3, 0, 5], False),
    ([0, 1, 2.5], True),
    ([0.0, 1.0, 2.0], True),
    ([0.5, -1.5], True),
])
def test_weighted_sum_picks_the_overload(engine, secret_key, relinearization_key, ciphertext, values, weights,
                                         real):
    basis = engine.make_power_basis(ciphertext, 2, relinearization_key)
    result = engine.weighted_sum(basis, weights)
    expected = weights[0] + sum(w * values ** i for i, w in enumerate(weights[1:], start=1))
    np.testing.assert_allclose(engine.decrypt(result, secret_key), expected, atol=ATOL)
    # Real weights cost a level below the lowest entry used; integers none.
    lowest = min(basis[i - 1].level for i, w in enumerate(weights) if i > 0 and w != 0)
    assert result.level == lowest - (1 if real else 0)


@pytest.mark.parametrize("coefficients", [[1, -2, 0, 3], [0, 0, 0, 0, 1], [0.5, -1.0, 0.25], [0.0, 2.0]])
def test_polynomial_evaluations(engine, secret_key, relinearization_key, ciphertext, values, coefficients):
    result = engine.evaluate_polynomial(ciphertext, coefficients, relinearization_key)
    np.testing.assert_allclose(engine.decrypt(result, secret_key), poly.polyval(values, coefficients), atol=ATOL)
    result = engine.evaluate_chebyshev_polynomial(ciphertext, coefficients, relinearization_key)
    np.testing.assert_allclose(engine.decrypt(result, secret_key), cheb.chebval(values, coefficients), atol=ATOL)


def test_real_coefficients_need_one_more_level(engine, relinearization_key, ciphertext):
    lower = engine.level_down(ciphertext, 1)
    assert engine.evaluate_polynomial(lower, [0, 0, 1], relinearization_key).level == 0
    with raises(RuntimeError, "Evaluate Polynomial With Ciphertext" + TOO_DEEP):
        engine.evaluate_polynomial(lower, [0.0, 0.0, 1.0], relinearization_key)


def test_sums_along_each_axis(engine, secret_key, rotation_key, foreign, two_units, values, other_values):
    both = np.concatenate([values, other_values])
    rows = engine.sum(two_units, 0)
    assert len(rows) == 1
    np.testing.assert_allclose(engine.decrypt(rows, secret_key), values + other_values, atol=ATOL)
    # Axis 0 with a key ignores the key, however foreign.
    np.testing.assert_allclose(engine.decrypt(engine.sum(two_units, foreign["rotation_key"], 0), secret_key),
                               values + other_values, atol=ATOL)
    columns = engine.sum(two_units, rotation_key, axis=1)
    expected = np.repeat([values.sum(), other_values.sum()], engine.slot_count)
    np.testing.assert_allclose(engine.decrypt(columns, secret_key), expected, atol=SUM_ATOL)
    for result in (engine.sum(two_units, rotation_key), engine.sum(two_units, rotation_key, axis=None)):
        assert len(result) == 1
        np.testing.assert_allclose(engine.decrypt(result, secret_key), np.full(engine.slot_count, both.sum()),
                                   atol=SUM_ATOL)


def test_sum_refuses_other_axes(engine, rotation_key, ciphertext):
    with raises(RuntimeError, "The axis must be 0 when called without the rotation key."):
        engine.sum(ciphertext, 1)
    for axis in (2, -1):
        with raises(RuntimeError, "The axis must be either 0 or 1."):
            engine.sum(ciphertext, rotation_key, axis)
    with pytest.raises(TypeError):
        engine.sum(ciphertext)
    with pytest.raises(TypeError):
        engine.sum(ciphertext, rotation_key, 2 ** 31)


def test_vstack_keeps_list_order(engine, secret_key, two_units, ciphertext, values, other_values):
    stacked = engine.vstack((two_units, ciphertext))
    assert len(stacked) == 3 and stacked is not ciphertext
    np.testing.assert_allclose(engine.decrypt(stacked, secret_key),
                               np.concatenate([values, other_values, values]), atol=ATOL)
    with raises(RuntimeError, "Stack Ciphertexts Vertically: the input ciphertext vector is empty."):
        engine.vstack([])
    with raises(RuntimeError, "Stack Ciphertexts Vertically: the level of the input ciphertexts does not match."):
        engine.vstack([ciphertext, engine.level_down(ciphertext, 1)])
    with pytest.raises(TypeError):
        engine.vstack([ciphertext, None])


def test_refusals_name_the_operation(engine, relinearization_key, ciphertext):
    cases = [
        (lambda: engine.make_power_basis(ciphertext, 0, relinearization_key), RuntimeError,
         "Make Power Basis With Ciphertext" + UNREACHABLE),
        (lambda: engine.make_chebyshev_basis(ciphertext, 5, relinearization_key), RuntimeError,
         "Make Chebyshev Basis With Ciphertext" + UNREACHABLE),
        (lambda: engine.weighted_sum([ciphertext], [1]), RuntimeError,
         "Weighted Sum Ciphertexts: the input weight is too short."),
        (lambda: engine.weighted_sum([ciphertext], [5, 0]), RuntimeError,
         "Weighted Sum Ciphertexts: the input weights have only a constant weight."),
        (lambda: engine.weighted_sum([ciphertext], [0, 1, 2]), RuntimeError,
         "Weighted Sum Ciphertexts: the size of basis is smaller than the degree of polynomial."),
        (lambda: engine.weighted_sum([ciphertext], [0.0, float("nan")]), RuntimeError,
         "Weighted Sum Ciphertexts: the input contains a value that is not finite."),
        (lambda: engine.evaluate_polynomial(ciphertext, [1], relinearization_key), RuntimeError,
         "Evaluate Polynomial With Ciphertext: the input coefficient is too short."),
        (lambda: engine.evaluate_chebyshev_polynomial(ciphertext, [1.0, float("inf")], relinearization_key),
         RuntimeError, "Evaluate Chebyshev Polynomial With Ciphertext: the input contains a value that is not finite."),
    ]
    for call, error, message in cases:
        with raises(error, message):
            call()
    with pytest.raises(TypeError):
        engine.make_power_basis(ciphertext, 2 ** 31, relinearization_key)
    with pytest.raises(TypeError):
        engine.evaluate_polynomial(ciphertext, [0, 1], None)
