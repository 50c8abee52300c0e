"""The README's rules for users: every snippet of its section runs, and every
rule it states holds, checked against numpy on the decrypted values."""

import math
import pathlib
import re

import numpy as np
import pytest

import korvanfhe

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"
NOT_NTT = "the input ciphertext should not be in NTT form."
NOT_RESCALED = "the input ciphertext should not be rescaled."


def section_snippets():
    text = README.read_text()
    section = text.split("## Rules that trip users\n", 1)[1].split("\n## ", 1)[0]
    return re.findall(r"```python\n(.*?)```", section, re.S)


@pytest.fixture(scope="module")
def run():
    """The section's snippets run in order in one namespace set up as it says."""
    engine = korvanfhe.Engine()
    sk = engine.create_secret_key()
    pk = engine.create_public_key(sk)
    x = np.random.default_rng(5).uniform(-1, 1, engine.slot_count)
    names = {"np": np, "korvanfhe": korvanfhe, "engine": engine, "sk": sk, "pk": pk, "x": x,
             "rlk": engine.create_relinearization_key(sk), "rot": engine.create_rotation_key(sk),
             "ct": engine.encrypt(x, pk)}
    start = dict(names)
    snippets = section_snippets()
    assert len(snippets) == 5
    for snippet in snippets:
        exec(snippet, names)
    return start, names


def decrypted(start, text):
    return np.real(start["engine"].decrypt(text, start["sk"]))


def test_weights_start_with_the_constant_term(run):
    start, names = run
    e, x, features = start["engine"], start["x"], names["features"]
    assert np.abs(decrypted(start, names["score"]) - (0.5 + 3 * x - 2 * x)).max() < 1e-6
    # One weight per text: the first is the constant, the last text is left out.
    assert np.abs(decrypted(start, e.weighted_sum(features, [3.0, -1.0])) - (3 - x)).max() < 1e-6
    with pytest.raises(RuntimeError):
        e.weighted_sum(features, [1.0, 2.0, 3.0, 4.0])


def form_of(start, text):
    """What the sum makes of a text: its form, or that it is rescaled."""
    try:
        start["engine"].sum(text, start["rot"])
    except RuntimeError as error:
        return "NTT" if NOT_NTT in str(error) else "rescaled" if NOT_RESCALED in str(error) else str(error)
    return "coefficient"


def test_ntt_form_is_kept_returned_or_refused_as_stated(run):
    start, names = run
    e, x, sk, rlk, rot = start["engine"], start["x"], start["sk"], start["rlk"], start["rot"]
    ck = e.create_conjugation_key(sk)
    halved = names["halved"]
    assert np.abs(decrypted(start, names["total"]) - 0.5 * x.sum()).max() < 1e-4
    ntt_results = [halved, e.multiply(start["ct"], e.encode(x)), e.ntt(start["ct"])]
    assert [form_of(start, t) for t in ntt_results] == ["NTT"] * 3
    keep = [lambda t: e.add(t, t), lambda t: e.subtract(t, x), e.negate, lambda t: e.multiply_imaginary_integer(t, 1),
            e.rescale, lambda t: e.level_down(t, 3), e.clone]
    coefficient = [lambda t: e.multiply(t, t, rlk), lambda t: e.multiply(t, 2.0), lambda t: e.multiply(t, 3),
                   lambda t: e.relinearize(e.multiply(t, t), rlk), lambda t: e.rotate(t, rot, 1),
                   lambda t: e.conjugate(t, ck), e.intt]
    refuses = [lambda t: e.sum(t, rot), lambda t: e.weighted_sum([t], [0.0, 1.0]),
               lambda t: e.make_power_basis(t, 2, rlk), lambda t: e.make_chebyshev_basis(t, 2, rlk),
               lambda t: e.evaluate_polynomial(t, [1, 1], rlk), lambda t: e.evaluate_chebyshev_polynomial(t, [1, 1], rlk)]
    for text in ntt_results:
        assert [form_of(start, operation(text)) for operation in keep] == ["NTT"] * len(keep)
        assert [form_of(start, operation(text)) for operation in coefficient] == ["coefficient"] * len(coefficient)
        e.decrypt(text, sk)
        for operation in refuses:
            with pytest.raises(RuntimeError, match=NOT_NTT):
                operation(text)
    # The same operations keep a coefficient-form text so (a rescale aside).
    for operation in keep[:4] + keep[5:] + coefficient:
        assert form_of(start, operation(start["ct"])) == "coefficient"
    rescaled = e.rescale(e.multiply(start["ct"], start["ct"], rlk))
    for operation in refuses:
        with pytest.raises(RuntimeError, match=NOT_RESCALED):
            operation(rescaled)


def test_levels_of_each_max_level_and_of_each_operation(run):
    start, names = run
    e, x, rlk, rot = start["engine"], start["x"], start["rlk"], start["rot"]
    assert (start["ct"].level, names["low"].level, names["y"].level) == (7, 6, 4)
    r = np.roll(x, 1)
    assert np.abs(decrypted(start, names["y"]) - (0.5 + r + 0.25 * r**2)).max() < 1e-5
    # Rings, slots and key levels (keys made on the two smaller rings).
    for max_level, slots, key_level in [(1, 4096, 1), (2, 4096, 1), (3, 8192, 3), (7, 8192, 6), (8, 16384, None),
                                        (17, 16384, None), (18, 32768, None), (36, 32768, None)]:
        engine = korvanfhe.Engine(max_level)
        assert (engine.slot_count, engine.max_level) == (slots, max_level)
        if key_level is not None:
            assert engine.create_relinearization_key(engine.create_secret_key()).level == key_level
    # Costs from the extra top level (7) and from below it (6).
    ck = e.create_conjugation_key(start["sk"])
    for level, extra in [(7, 1), (6, 0)]:
        text = e.level_down(start["ct"], level)
        costs = {
            0: [e.add(text, text), e.subtract(text, x), e.negate(text), e.multiply(text, 3),
                e.multiply_imaginary_integer(text, 1), e.rescale(text), e.ntt(text), e.intt(text)],
            1: [e.multiply(text, text), e.multiply(text, text, rlk), e.multiply(text, 0.5), e.multiply(text, x),
                e.multiply(text, e.encode(x)), e.square(text, rlk)],
            extra: [e.rotate(text, rot, 1), e.conjugate(text, ck), e.sum(text, rot)],
        }
        for cost, results in costs.items():
            assert [result.level for result in results] == [level - cost] * len(results), (level, cost)
        assert e.relinearize(e.multiply(text, text), rlk).level == level - 1
        for degree in (1, 2, 3, 4, 7, 8, 15):
            integer_cost = math.ceil(math.log2(degree))
            for evaluate in (e.evaluate_polynomial, e.evaluate_chebyshev_polynomial):
                assert evaluate(text, [1] * (degree + 1), rlk).level == level - integer_cost
                assert evaluate(text, [0.5] * (degree + 1), rlk).level == level - integer_cost - 1


def test_slots_rotate_as_numpy_rolls_and_sums_count_the_padding(run):
    start, names = run
    e, x, rot = start["engine"], start["x"], start["rot"]
    assert np.abs(decrypted(start, names["rolled"]) - np.roll(x, 3)).max() < 1e-6
    assert np.abs(decrypted(start, names["mean"]) - x[:10].mean()).max() < 1e-6
    # A shorter array counts its padding: the sum over slot_count is the sum of its values.
    assert np.abs(decrypted(start, e.sum(e.encrypt(np.ones(10), start["pk"]), rot)) - 10).max() < 1e-6
    # Axis 0 adds the units of a long text, axis 1 the slots of each unit.
    S = e.slot_count
    long_values = np.random.default_rng(6).uniform(-1, 1, 2 * S)
    long_text = e.encrypt(long_values, start["pk"])
    assert len(long_text) == 2
    assert np.abs(decrypted(start, e.sum(long_text, axis=0)) - (long_values[:S] + long_values[S:])).max() < 1e-6
    per_unit = decrypted(start, e.sum(long_text, rot, axis=1))
    assert np.abs(per_unit - np.repeat([long_values[:S].sum(), long_values[S:].sum()], S)).max() < 1e-4
    assert np.abs(decrypted(start, e.sum(long_text, rot)) - long_values.sum()).max() < 1e-4
    # A smaller slot count: rotations cycle over it.
    small = korvanfhe.Engine(slot_count=8, max_level=3)
    small_sk = small.create_secret_key()
    values = np.arange(8.0)
    rotated = small.rotate(small.encrypt(values, small_sk), small.create_rotation_key(small_sk), 1)
    assert np.abs(np.real(small.decrypt(rotated, small_sk))[:8] - np.roll(values, 1)).max() < 1e-6


def test_the_modes_snippet_makes_a_parallel_engine_on_the_larger_ring(run):
    _, names = run
    assert (names["engine"].slot_count, names["engine"].max_level) == (8192, 7)
