"""Deterministic results are the same words on every instruction set: the
same keys and texts, read in one child process per set (the emulated test
module forces the set from KORVAN_INSTRUCTION_SET), give products, rotations
and rescales that serialise to the same bytes."""

import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import korvanfhe
from support import EMULATED_DEVICE

pytestmark = pytest.mark.skipif(not EMULATED_DEVICE, reason="only the emulated test module forces a set")

SETS = ["scalar", "avx2", "avx512", "avx512ifma"]

# Reads the keys and the texts, computes and writes every result's bytes.
CHILD = textwrap.dedent("""
    import os, sys
    import korvanfhe as k
    folder = sys.argv[1]
    e = k.Engine(max_level=2)
    read = lambda kind, name: getattr(e, "read_" + kind)(os.path.join(folder, name))
    rlk, frk = read("relinearization_key", "rlk"), read("fixed_rotation_key", "frk")
    rk = read("rotation_key", "rk")
    x, y = read("ciphertext", "x"), read("ciphertext", "y")
    results = {
        "product": e.multiply(x, y, rlk),
        "square": e.square(x, rlk),
        "rescaled": e.rescale(e.multiply(x, y, rlk)),
        "fixed rotation": e.rotate(x, frk),
        "rotation": e.rotate(y, rk, 5),
        "batch": e.rotate_batch(x, rk, [1, 3])[1],
        "level down": e.level_down(y, 0),
    }
    out = os.path.join(folder, os.environ["KORVAN_INSTRUCTION_SET"])
    os.mkdir(out)
    for name, text in results.items():
        e.write_ciphertext(text, os.path.join(out, name))
""")


def test_every_set_gives_the_same_words(tmp_path):
    engine = korvanfhe.Engine(max_level=2)
    secret_key = engine.create_secret_key()
    writes = {
        "rlk": ("relinearization_key", engine.create_relinearization_key(secret_key)),
        "frk": ("fixed_rotation_key", engine.create_fixed_rotation_key(secret_key, 2)),
        "rk": ("rotation_key", engine.create_rotation_key(secret_key)),
        "x": ("ciphertext", engine.encrypt(np.linspace(-1, 1, engine.slot_count), secret_key)),
        "y": ("ciphertext", engine.encrypt(np.linspace(1, -0.5, engine.slot_count) * 1j, secret_key)),
    }
    for name, (kind, value) in writes.items():
        getattr(engine, "write_" + kind)(value, str(tmp_path / name))

    ran = []
    for name in SETS:
        child = subprocess.run([sys.executable, "-c", CHILD, str(tmp_path)], capture_output=True, text=True,
                               env=dict(os.environ, KORVAN_INSTRUCTION_SET=name), timeout=300, check=False)
        if child.returncode == 2 and "is not available here" in child.stderr:
            continue  # this processor or build lacks the set
        assert child.returncode == 0, child.stderr[-3000:]
        ran.append(name)
    assert ran[0] == "scalar" and len(ran) > 1, ran

    names = sorted(os.listdir(tmp_path / "scalar"))
    assert len(names) == 7
    for name in ran[1:]:
        for result in names:
            expected = (tmp_path / "scalar" / result).read_bytes()
            assert (tmp_path / name / result).read_bytes() == expected, f"{result} on {name}"
