"""The mean and variance of an encrypted vector, through sums and rotations.

The sum with a rotation key adds every slot into every slot (log2 of the
slot count rotations), the zeros that pad a shorter vector included. So the
mean is that sum divided by the number of values, and the variance
E[x^2] - E[x]^2, each mean taken over the values alone: the recipe holds for
any count up to the slot count. Only the results are decrypted.
"""

import numpy as np

import korvanfhe


def mean_and_variance(engine, ciphertext, count, relinearization_key, rotation_key):
    """The encrypted mean and variance of the first `count` slots of
    `ciphertext`, whose other slots hold zeros; every slot of each result
    holds it. Takes two levels."""
    mean = engine.multiply(engine.sum(ciphertext, rotation_key), 1.0 / count)
    squares = engine.multiply(ciphertext, ciphertext, relinearization_key)
    mean_of_squares = engine.multiply(engine.sum(squares, rotation_key), 1.0 / count)
    variance = engine.subtract(mean_of_squares, engine.multiply(mean, mean, relinearization_key))
    return mean, variance


def report(name, decrypted, expected):
    print(f"{name:<10} decrypted {decrypted:+.9f} | numpy {expected:+.9f} | max error {abs(decrypted - expected):.2e}")


def main():
    engine = korvanfhe.Engine(max_level=4)  # 8192 slots
    secret_key = engine.create_secret_key()
    public_key = engine.create_public_key(secret_key)
    relinearization_key = engine.create_relinearization_key(secret_key)
    rotation_key = engine.create_rotation_key(secret_key)

    rng = np.random.default_rng(3)
    # Every slot filled, then a column of 442 values (the rest of the slots zeros).
    for x in (rng.normal(0.2, 0.3, engine.slot_count), rng.normal(0.2, 0.3, 442)):
        encrypted = engine.encrypt(x, public_key)
        mean, variance = mean_and_variance(engine, encrypted, len(x), relinearization_key, rotation_key)
        print(f"{len(x)} values in {engine.slot_count} slots:")
        # Every slot holds the result; the first is read.
        report("mean", engine.decrypt(mean, secret_key)[0], x.mean())
        report("variance", engine.decrypt(variance, secret_key)[0], x.var())
        print(f"levels used: {encrypted.level - variance.level} of {engine.max_level}")


if __name__ == "__main__":
    main()
