// Writes the seed corpus of every fuzz target: small sound containers of each
// class, and version-3 and version-4 forms of some. Run from the repository
// root as build-fuzz/make_corpus (make -C fuzz corpus); the files are kept in
// fuzz/corpus/<target>/.

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fhe/ckks/permutation_parameters.h"
#include "fhe/data/data_serialization.h"
#include "fhe/data/key_serialization.h"
#include "fhe/data/key_switching_key.h"
#include "fhe/data/text_serialization.h"
#include "fhe/math/rotation_permutation.h"
#include "tests/data/container_bytes.h"

namespace {

using namespace korvan::fhe;
using Bytes = std::vector<std::uint8_t>;

// The coefficient count of every polynomial built here, kept small so that the seed files stay
// small.
constexpr int kN = 4;

// Each container goes into three folders: its target's own, raw_data and file. This way the raw
// reader and the file reader also start from every container. The target-name prefix keeps the
// files apart in the shared folders.
void save(const std::string& target, const std::string& name, const Bytes& bytes) {
  for (const std::string& folder : {target, std::string("raw_data"), std::string("file")}) {
    const std::filesystem::path path = std::filesystem::path("fuzz/corpus") / folder;
    std::filesystem::create_directories(path);
    // trunc overwrites a seed from an earlier run. The path is relative to the working directory.
    std::ofstream out(path / (target + "-" + name), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
}

// Sizes the buffer from the object and lets the given writer fill it, so any of the writers below
// fits.
template <class T, class Write>
Bytes bytes_of(T& object, Write write) {
  Bytes bytes(object.serialized_nbytes());
  write(object, bytes.data(), bytes.size());
  return bytes;
}

// Builds a key of class K from test polynomials generated from seed. The same flags value is given
// to the polynomials and to the key.
template <class K>
K* key(int polynomial_count, int limb_count, int seed) {
  return new K(testing::test_polynomials(seed, polynomial_count, limb_count, kN, 2 | 32, 0),
               static_cast<DataFlags>(2 | 32), 6, 1, 2, 1, 0, static_cast<std::uint8_t>(limb_count - 2),
               static_cast<std::uint8_t>(limb_count), kN);
}

// Builds the rotation index and sign tables for shift delta over kN entries and wraps each one in
// its own PermutationParameters.
std::pair<PermutationParameters*, PermutationParameters*> tables(int delta) {
  std::vector<int> index(kN);
  std::vector<int> sign(kN);
  make_rotation_index_table(index.data(), sign.data(), kN, delta);
  return {new PermutationParameters(index), new PermutationParameters(sign)};
}

// A fixed rotation key of two three-limb polynomials, with its tables built for the same delta.
FixedRotationKey* fixed(int delta, int seed) {
  auto [index, sign] = tables(delta);
  return new FixedRotationKey(key<KeySwitchingKey>(2, 3, seed), index, sign, delta, 1);
}

// A text unit of two-limb polynomials. Its last argument is 2^40, computed in long double.
template <class U>
U* unit(int polynomial_count, int seed) {
  return new U(testing::test_polynomials(seed, polynomial_count, 2, kN, 2, 1), static_cast<DataFlags>(2), 6, 1, 2, 1,
               1, 0, 2, kN, std::ldexp(1.0L, 40));
}

}  // namespace

int main() {
  // The temporary unique_ptr holds the key until the statement ends, after it has been serialized.
  save("secret_key", "v5", bytes_of(*std::unique_ptr<SecretKey>(key<SecretKey>(1, 3, 1)), write_data_to_memory));
  save("public_key", "v5", bytes_of(*std::unique_ptr<PublicKey>(key<PublicKey>(2, 2, 2)), write_data_to_memory));
  save("public_key_a", "v5", bytes_of(*std::unique_ptr<PublicKeyA>(key<PublicKeyA>(1, 2, 3)), write_data_to_memory));
  save("public_key_b", "v5", bytes_of(*std::unique_ptr<PublicKeyB>(key<PublicKeyB>(1, 2, 4)), write_data_to_memory));

  // Seeds 1 to 23 are all different, so no two containers carry the same words.
  RelinearizationKey relinearization(key<KeySwitchingKey>(2, 3, 5), 1);
  save("relinearization_key", "v5", bytes_of(relinearization, write_relinearization_key_to_memory));
  // The conjugation key uses the tables for delta -1.
  auto [index, sign] = tables(-1);
  ConjugationKey conjugation(key<KeySwitchingKey>(4, 3, 6), index, sign, 1);
  save("conjugation_key", "v5", bytes_of(conjugation, write_conjugation_key_to_memory));
  std::unique_ptr<FixedRotationKey> one(fixed(3, 7));
  save("fixed_rotation_key", "v5", bytes_of(*one, write_fixed_rotation_key_to_memory));
  // A rotation key made of two fixed rotation keys, with deltas 1 and 2 and seeds 8 and 9.
  RotationKey rotation({fixed(1, 8), fixed(2, 9)}, 1);
  save("rotation_key", "v5", bytes_of(rotation, write_rotation_key_to_memory));
  SmallBootstrapKey small(key<KeySwitchingKey>(2, 2, 10), key<KeySwitchingKey>(2, 3, 11));
  save("small_bootstrap_key", "v5", bytes_of(small, write_small_bootstrap_key_to_memory));

  std::unique_ptr<UnitPlaintext> plaintext(unit<UnitPlaintext>(1, 12));
  save("unit_plaintext", "v5", bytes_of(*plaintext, write_unit_plaintext_to_memory));
  std::unique_ptr<UnitCiphertext> ciphertext(unit<UnitCiphertext>(2, 13));
  save("unit_ciphertext", "v5", bytes_of(*ciphertext, write_unit_ciphertext_to_memory));
  LongText<UnitPlaintext> plaintexts({unit<UnitPlaintext>(1, 14), unit<UnitPlaintext>(1, 15)});
  save("plaintext", "v5", bytes_of(plaintexts, write_plaintext_to_memory));
  // Units with two and three polynomials, so the long text holds units of different polynomial
  // counts.
  LongText<UnitCiphertext> ciphertexts({unit<UnitCiphertext>(2, 16), unit<UnitCiphertext>(3, 17)});
  save("ciphertext", "v5", bytes_of(ciphertexts, write_ciphertext_to_memory));
  LongText<UnitDecryptedShare> shares({unit<UnitDecryptedShare>(1, 18), unit<UnitDecryptedShare>(1, 19)});
  save("decrypted_share", "v5", bytes_of(shares, write_decrypted_share_to_memory));

  // Hand-built: the share unit alone, and older versions.
  testing::HeaderSpec share;
  // No object writer is used for a lone share unit, so its container is assembled from a header
  // spec with type 14.
  share.type = 14;
  share.unit_types = {14};
  save("unit_decrypted_share", "v5",
       testing::container_bytes(share, {{2, 1, 0, 2, testing::test_words(20, 1, 2, kN), {}}}).data);
  // One HeaderSpec is reused for each version. Only type and unit_types are reset between
  // containers, so version stays the same for all three.
  for (int version : {3, 4}) {
    const std::string name = "v" + std::to_string(version);
    testing::HeaderSpec h;
    h.version = version;
    h.type = 1;
    h.unit_types = {1};
    // A one-unit secret key in the older form, built from words of seed 21.
    save("secret_key", name, testing::container_bytes(h, {{34, 0, 1, 3, testing::test_words(21, 1, 3, kN), {}}}).data);
    h.type = 16;
    h.unit_types = {13, 13};
    const testing::UnitSpec text{6, 1, 0, 2, testing::test_words(22, 2, 2, kN),
                                 testing::scale_extras("0x8.0000000000000000000p+37")};
    // The same unit spec is used twice, giving a two-unit ciphertext.
    save("ciphertext", name, testing::container_bytes(h, {text, text}).data);
    h.type = 9;
    h.unit_types = {8};
    // A single rotation key unit whose last field is {4}, unlike the empty one of the other units.
    save("rotation_key", name, testing::container_bytes(h, {{34, 0, 1, 3, testing::test_words(23, 2, 3, kN), {4}}}).data);
  }
  return 0;
}
