"""Keys and texts saved and loaded, through files and through bytes.

One engine makes the keys and encrypts; everything is written to files or
serialised to bytes; a second engine of the same parameters (as another
process would) reads them back, computes on what it read, and the first
engine's secret key decrypts the result. Secret keys are written readable by
their owner only.
"""

import os
import stat
import tempfile

import numpy as np

import korvanfhe


def main():
    rng = np.random.default_rng(4)
    x, y = rng.uniform(-1.0, 1.0, (2, 4096))
    with tempfile.TemporaryDirectory() as folder:
        writer = korvanfhe.Engine(2)
        secret_key = writer.create_secret_key()
        writer.write_secret_key(secret_key, os.path.join(folder, "secret.key"))
        writer.write_relinearization_key(writer.create_relinearization_key(secret_key),
                                         os.path.join(folder, "relinearization.key"))
        public_key_bytes = writer.serialize_public_key(writer.create_public_key(secret_key))
        writer.write_ciphertext(writer.encrypt(x, secret_key), os.path.join(folder, "x.ct"))
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            print(f"file {name:<20} {os.path.getsize(path):>9} bytes, mode {oct(stat.S_IMODE(os.stat(path).st_mode))}")
        print(f"bytes public key {len(public_key_bytes):>15} bytes")
        del writer

        reader = korvanfhe.Engine(2)
        public_key = reader.deserialize_public_key(bytes(public_key_bytes))
        relinearization_key = reader.read_relinearization_key(os.path.join(folder, "relinearization.key"))
        cx = reader.read_ciphertext(os.path.join(folder, "x.ct"))
        product = reader.multiply(cx, reader.encrypt(y, public_key), relinearization_key)
        # A text round-trips through bytes unchanged.
        product_bytes = reader.serialize_ciphertext(product)
        again = reader.deserialize_ciphertext(product_bytes)
        print(f"product read back: identical bytes {reader.serialize_ciphertext(again) == product_bytes}")

        secret_key = reader.read_secret_key(os.path.join(folder, "secret.key"))
        decrypted = reader.decrypt(again, secret_key)
        print(f"x * y decrypted {decrypted[0]:+.6f} {decrypted[1]:+.6f} | numpy {x[0] * y[0]:+.6f} {x[1] * y[1]:+.6f} "
              f"| max error {np.abs(decrypted - x * y).max():.2e}")


if __name__ == "__main__":
    main()
