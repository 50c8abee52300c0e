"""A sigmoid on encrypted values, through a Chebyshev approximation.

CKKS computes sums and products only, so a function such as the sigmoid is
replaced by a polynomial that is close to it on the interval the values lie
in: here sigmoid(x) on [-8, 8], as a Chebyshev series in t = x / 8 fitted
with numpy. The engine evaluates the series on the encrypted t; the error
printed is the polynomial's own plus the scheme's, over the whole interval.
"""

import numpy as np

import korvanfhe

BOUND = 8.0


def sigmoid(x):
    return 1.0 / (1.0 + np.exp(-x))


def main():
    # A series of degree d with float coefficients takes ceil(log2 d) + 1 levels:
    # 4 for degree 7, 5 for degree 15 (level 6 -> 1).
    engine = korvanfhe.Engine(max_level=6)
    secret_key = engine.create_secret_key()
    public_key = engine.create_public_key(secret_key)
    relinearization_key = engine.create_relinearization_key(secret_key)

    x = np.linspace(-BOUND, BOUND, engine.slot_count)
    encrypted = engine.encrypt(x / BOUND, public_key)  # the series is in t on [-1, 1]
    for degree in (7, 15):
        coefficients = np.polynomial.chebyshev.chebinterpolate(lambda t: sigmoid(BOUND * t), degree)
        result = engine.evaluate_chebyshev_polynomial(encrypted, list(coefficients), relinearization_key)
        decrypted = engine.decrypt(result, secret_key)
        plain = np.polynomial.chebyshev.chebval(x / BOUND, coefficients)
        print(f"degree {degree:>2}: sigmoid(-8, 0, 8) decrypted {decrypted[0]:.4f} {decrypted[len(x) // 2]:.4f} "
              f"{decrypted[-1]:.4f} | numpy {sigmoid(x[0]):.4f} {sigmoid(x[len(x) // 2]):.4f} {sigmoid(x[-1]):.4f} | "
              f"level {encrypted.level} -> {result.level} | scheme error {np.abs(decrypted - plain).max():.2e} | "
              f"max error {np.abs(decrypted - sigmoid(x)).max():.2e}")


if __name__ == "__main__":
    main()
