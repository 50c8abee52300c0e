"""Three parties compute on encrypted data that none of them can decrypt alone.

Each party keeps its own secret key. From a shared public part (public key A)
each makes a public key share (B); together they give one joint public key,
and their relinearisation key shares one joint relinearisation key. Anyone
encrypts with the joint key and computes; decryption takes a share from
every party, and two shares are not enough.
"""

import numpy as np

import korvanfhe


def main():
    engine = korvanfhe.Engine(max_level=1, use_multiparty=True)
    secret_keys = [engine.create_secret_key() for _ in range(3)]  # one per party, never shared
    public_key_a = engine.create_public_key_a()
    public_key = engine.create_multiparty_public_key(
        [engine.create_public_key_b(key, public_key_a) for key in secret_keys], public_key_a)
    relinearization_key = engine.create_multiparty_relinearization_key(
        [engine.create_individual_relinearization_key(key, public_key) for key in secret_keys])

    rng = np.random.default_rng(6)
    salaries, bonuses = rng.uniform(0.0, 1.0, (2, engine.slot_count))
    result = engine.add(engine.multiply(engine.encrypt(salaries, public_key), engine.encrypt(bonuses, public_key),
                                        relinearization_key), 0.5)

    shares = [engine.individual_decrypt(result, key) for key in secret_keys]
    decrypted = engine.multiparty_decrypt(result, shares)
    expected = salaries * bonuses + 0.5
    print(f"joint decryption: {decrypted[0]:.6f} {decrypted[1]:.6f} | numpy {expected[0]:.6f} {expected[1]:.6f} "
          f"| max error {np.abs(decrypted - expected).max():.2e}")
    partial = engine.multiparty_decrypt(result, shares[:2])
    print(f"with two shares of three: off by up to {np.abs(partial - expected).max():.1e}")


if __name__ == "__main__":
    main()
