"""read_*/write_*/serialize_*/deserialize_*: every kind through a file path,
bytes and a bytearray, and the failures Python sees."""

import os
import stat

import numpy as np
import pytest

import korvanfhe
from support import raises

# Tolerance: texts at scale 2^40 decrypt within about 1e-8 of their values,
# key switching included.
ATOL = 1e-6

KINDS = ["secret_key", "public_key", "conjugation_key", "fixed_rotation_key", "rotation_key",
         "relinearization_key", "plaintext", "ciphertext"]
MULTIPARTY_KINDS = ["public_key", "public_key_a", "public_key_b", "decrypted_share"]
ALL_KINDS = ["secret_key", "public_key", "public_key_a", "public_key_b", "conjugation_key", "fixed_rotation_key",
             "rotation_key", "relinearization_key", "small_bootstrap_key", "bootstrap_key", "lossy_bootstrap_key",
             "plaintext", "ciphertext", "decrypted_share"]


def io(engine, kind):
    """The four methods of a kind."""
    return tuple(getattr(engine, f"{verb}_{kind}") for verb in ("read", "write", "serialize", "deserialize"))


@pytest.fixture(scope="session")
def objects(engine, secret_key, public_key, conjugation_key, rotation_key, relinearization_key):
    values = np.random.default_rng(3).uniform(-1.0, 1.0, 2 * engine.slot_count + 5)
    return {
        "secret_key": secret_key,
        "public_key": public_key,
        "conjugation_key": conjugation_key,
        "fixed_rotation_key": engine.create_fixed_rotation_key(secret_key, 3),
        "rotation_key": rotation_key,
        "relinearization_key": relinearization_key,
        "plaintext": engine.encode(values),
        "ciphertext": engine.encrypt(values, public_key),
    }


@pytest.fixture(scope="session")
def multiparty_objects(multiparty_engine, parties):
    engine = multiparty_engine
    ciphertext = engine.encrypt(np.linspace(-1.0, 1.0, engine.slot_count), parties["public_key"])
    return {
        "public_key": parties["public_key"],
        "public_key_a": parties["public_key_a"],
        "public_key_b": engine.create_public_key_b(parties["secret_keys"][0], parties["public_key_a"]),
        "decrypted_share": engine.individual_decrypt(ciphertext, parties["secret_keys"][0]),
    }


def check_round_trips(engine, kind, x, folder):
    read, write, serialize, deserialize = io(engine, kind)
    data = serialize(x)
    assert type(data) is bytearray and len(data) == x.serialized_nbytes
    for source in (bytes(data), data):
        y = deserialize(source)
        assert type(y) is type(x)
        assert serialize(y) == data
    path = folder / kind
    assert write(x, str(path)) is None
    assert path.read_bytes() == data
    first, second = read(str(path)), read(str(path))
    assert first is not second and serialize(first) == data and serialize(second) == data
    # Writing and serialising leave the object as it was.
    assert serialize(x) == data


@pytest.mark.parametrize("kind", KINDS)
def test_every_kind_round_trips(engine, objects, kind, tmp_path):
    check_round_trips(engine, kind, objects[kind], tmp_path)


@pytest.mark.parametrize("kind", MULTIPARTY_KINDS)
def test_multiparty_kinds_round_trip(multiparty_engine, multiparty_objects, kind, tmp_path):
    check_round_trips(multiparty_engine, kind, multiparty_objects[kind], tmp_path)


def test_read_objects_work(engine, objects, tmp_path):
    secret_key = engine.deserialize_secret_key(engine.serialize_secret_key(objects["secret_key"]))
    engine.write_ciphertext(objects["ciphertext"], str(tmp_path / "ct"))
    ciphertext = engine.read_ciphertext(str(tmp_path / "ct"))
    expected = engine.decrypt(objects["ciphertext"], objects["secret_key"])
    np.testing.assert_allclose(engine.decrypt(ciphertext, secret_key), expected, atol=ATOL)
    # A rotation key's tables come back from its deltas.
    rotation_key = engine.deserialize_rotation_key(bytes(engine.serialize_rotation_key(objects["rotation_key"])))
    units = expected.reshape(-1, engine.slot_count)
    np.testing.assert_allclose(engine.decrypt(engine.rotate(ciphertext, rotation_key, 5), secret_key),
                               np.roll(units, 5, axis=1).ravel(), atol=ATOL)


def test_read_shares_decrypt_together(multiparty_engine, parties):
    engine = multiparty_engine
    values = np.random.default_rng(5).uniform(-1.0, 1.0, engine.slot_count)
    ciphertext = engine.encrypt(values, parties["public_key"])
    shares = [engine.deserialize_decrypted_share(engine.serialize_decrypted_share(engine.individual_decrypt(
        ciphertext, key))) for key in parties["secret_keys"]]
    np.testing.assert_allclose(engine.multiparty_decrypt(ciphertext, shares), values, atol=ATOL)


def test_paths_may_be_bytes_but_not_path_objects(engine, objects, tmp_path):
    path = tmp_path / "ct"
    engine.write_ciphertext(objects["ciphertext"], os.fsencode(path))
    data = engine.serialize_ciphertext(objects["ciphertext"])
    assert engine.serialize_ciphertext(engine.read_ciphertext(bytearray(os.fsencode(path)))) == data
    with pytest.raises(TypeError):
        engine.read_ciphertext(path)
    with pytest.raises(TypeError):
        engine.write_ciphertext(objects["ciphertext"], path)


@pytest.mark.parametrize("call", [
    lambda e, o, b: e.deserialize_ciphertext(memoryview(b)),
    lambda e, o, b: e.deserialize_ciphertext(np.frombuffer(bytes(b), dtype=np.uint8)),
    lambda e, o, b: e.deserialize_ciphertext(b.decode("latin-1")),
    lambda e, o, b: e.deserialize_ciphertext(None),
    lambda e, o, b: e.serialize_ciphertext(None),
    lambda e, o, b: e.serialize_ciphertext(o["secret_key"]),
    lambda e, o, b: e.write_ciphertext(None, "unused"),
    lambda e, o, b: e.write_secret_key(o["ciphertext"], "unused"),
], ids=["memoryview", "ndarray", "str", "none data", "none object", "other class", "none write", "other write"])
def test_arguments_of_other_types_are_refused(engine, objects, call):
    data = engine.serialize_ciphertext(objects["ciphertext"])
    with pytest.raises(TypeError):
        call(engine, objects, data)


def test_damaged_or_foreign_containers_are_refused(engine, objects, foreign):
    data = engine.serialize_ciphertext(objects["ciphertext"])
    damaged = bytearray(data)
    damaged[-1] ^= 1  # the last extra int of the last unit's scale text
    rows = [
        (lambda: engine.deserialize_secret_key(bytes(engine.serialize_public_key(objects["public_key"]))),
         "Data type mismatch"),
        (lambda: engine.deserialize_ciphertext(damaged), "Checksum mismatch"),
        (lambda: engine.deserialize_ciphertext(bytes(data) + b"\0"), "Buffer size mismatch"),
        (lambda: engine.deserialize_ciphertext(bytes(data[:-1])), "File size mismatch"),
    ]
    for call, message in rows:
        with raises(RuntimeError, message):
            call()


def test_foreign_containers_read_but_are_not_compatible(engine, secret_key, foreign):
    """Another engine's objects read as they are; this engine's operations refuse them."""
    data = engine.serialize_ciphertext(foreign["ciphertext"])
    ciphertext = engine.deserialize_ciphertext(data)
    assert engine.serialize_ciphertext(ciphertext) == data
    key = engine.deserialize_secret_key(engine.serialize_secret_key(foreign["secret_key"]))
    with pytest.raises(RuntimeError, match="is not compatible with this engine"):
        engine.decrypt(ciphertext, secret_key)
    with pytest.raises(RuntimeError, match="is not compatible with this engine"):
        engine.decrypt(engine.encrypt([0.5], secret_key), key)


@pytest.mark.parametrize("kind", ALL_KINDS)
def test_empty_bytes_are_too_short_for_every_kind(engine, kind):
    deserialize = getattr(engine, f"deserialize_{kind}")
    for empty in (b"", bytearray()):
        with raises(RuntimeError, "File size mismatch"):
            deserialize(empty)


def test_bootstrap_key_readers_want_their_own_type(engine, objects, tmp_path):
    data = engine.serialize_ciphertext(objects["ciphertext"])
    engine.write_ciphertext(objects["ciphertext"], str(tmp_path / "ct"))
    for kind in ("bootstrap_key", "lossy_bootstrap_key", "small_bootstrap_key"):
        read, _, _, deserialize = io(engine, kind)
        with raises(RuntimeError, "Data type mismatch"):
            deserialize(data)
        with raises(RuntimeError, "Data type mismatch"):
            read(str(tmp_path / "ct"))


def test_missing_files_are_reported(engine, tmp_path):
    with raises(RuntimeError, prefix="filesystem error"):
        engine.read_ciphertext(str(tmp_path / "missing"))
    with raises(RuntimeError, "File open failed"):
        engine.write_secret_key(engine.create_secret_key(), str(tmp_path / "no folder" / "sk"))


def test_secret_key_files_are_for_their_owner_only(engine, secret_key, tmp_path):
    path = tmp_path / "sk"
    engine.write_secret_key(secret_key, str(path))
    assert stat.S_IMODE(path.stat().st_mode) & 0o077 == 0


@pytest.mark.slow
def test_small_bootstrap_key_round_trips_through_bytes():
    # Bootstrap engines are large rings only: one key is about 230 MB.
    engine = korvanfhe.Engine(slot_count=8, use_bootstrap=True)
    key = engine.create_small_bootstrap_key(engine.create_secret_key())
    data = engine.serialize_small_bootstrap_key(key)
    assert len(data) == key.serialized_nbytes
    assert engine.serialize_small_bootstrap_key(engine.deserialize_small_bootstrap_key(data)) == data

