"""The mean and variance of an encrypted vector, through sums and rotations.

The sum with a rotation key adds every slot into every slot (log2 of the
slot count rotations); the mean is that sum times 1/n, the variance the mean
of the squared distances to it. Only the results are decrypted.
"""

import numpy as np

import korvanfhe


def report(name, decrypted, expected):
    print(f"{name:<10} decrypted {decrypted:+.9f} | numpy {expected:+.9f} | max error {abs(decrypted - expected):.2e}")


def main():
    engine = korvanfhe.Engine(max_level=4)  # 4096 slots; the variance takes three levels
    n = engine.slot_count
    secret_key = engine.create_secret_key()
    public_key = engine.create_public_key(secret_key)
    relinearization_key = engine.create_relinearization_key(secret_key)
    rotation_key = engine.create_rotation_key(secret_key)

    x = np.random.default_rng(3).normal(0.2, 0.3, n)
    encrypted = engine.encrypt(x, public_key)

    mean = engine.multiply(engine.sum(encrypted, rotation_key), 1.0 / n)
    centred = engine.subtract(encrypted, mean)
    squares = engine.multiply(centred, centred, relinearization_key)
    variance = engine.multiply(engine.sum(squares, rotation_key), 1.0 / n)

    # Every slot holds the result; the first is read.
    report("mean", engine.decrypt(mean, secret_key)[0], x.mean())
    report("variance", engine.decrypt(variance, secret_key)[0], x.var())
    print(f"levels used: {encrypted.level - variance.level} of {engine.max_level}")


if __name__ == "__main__":
    main()
