"""Encrypt two vectors, compute on them and decrypt, next to numpy.

Keys and texts do not depend on the engine that made them: the last lines
read their properties after the engine is gone.
"""

import numpy as np

import korvanfhe


def report(name, decrypted, expected):
    error = np.abs(decrypted[:len(expected)] - expected).max()
    first = " ".join(f"{v:+.6f}" for v in np.real(decrypted[:3]))
    numpy_first = " ".join(f"{v:+.6f}" for v in np.real(expected[:3]))
    print(f"{name:<22} decrypted {first} | numpy {numpy_first} | max error {error:.2e}")


def main():
    engine = korvanfhe.Engine(2)  # 2^13 coefficients, 4096 slots, levels 0 to 2
    print(f"engine: {engine.slot_count} slots, max level {engine.max_level}")

    secret_key = engine.create_secret_key()
    public_key = engine.create_public_key(secret_key)
    relinearization_key = engine.create_relinearization_key(secret_key)
    rotation_key = engine.create_rotation_key(secret_key)

    rng = np.random.default_rng(1)
    x = rng.uniform(-1.0, 1.0, engine.slot_count)
    y = rng.uniform(-1.0, 1.0, engine.slot_count)
    cx, cy = engine.encrypt(x, public_key), engine.encrypt(y, public_key)
    print(f"ciphertext: {len(cx)} unit, level {cx.level}, {cx.polynomial_count} polynomials, "
          f"{cx.nbytes} bytes in memory, {cx.serialized_nbytes} serialised")

    decrypt = lambda ciphertext: engine.decrypt(ciphertext, secret_key)  # noqa: E731
    report("x + y", decrypt(engine.add(cx, cy)), x + y)
    report("x - 0.5", decrypt(engine.subtract(cx, 0.5)), x - 0.5)
    report("x * y (relinearised)", decrypt(engine.multiply(cx, cy, relinearization_key)), x * y)
    report("3 * x", decrypt(engine.multiply(3, cx)), 3 * x)
    report("x * array", decrypt(engine.multiply(cx, np.arange(engine.slot_count) / 4096)),
           x * np.arange(engine.slot_count) / 4096)
    report("rotate x by 5", decrypt(engine.rotate(cx, rotation_key, 5)), np.roll(x, 5))
    report("-x at level 0", decrypt(engine.level_down(engine.negate(cx), 0)), -x)

    del engine
    print(f"after the engine is gone: secret key level {secret_key.level}, "
          f"ciphertext level {cx.level}, {len(cy)} unit")


if __name__ == "__main__":
    main()
