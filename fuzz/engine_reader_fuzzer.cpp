// libFuzzer target for one of the engine's reading methods, chosen when
// built: -DKORVAN_FUZZ_READER='"engine_<kind>"' (see the Makefile). Any input
// must either be refused by the reader or give an object that the engine's
// operations use without a fault: each either works or refuses it with an
// exception of its checks. An operation that fails any other way ends the
// process, and libFuzzer keeps the input.
//   KORVAN_FUZZ_SEEDS=<folder> <target>   writes the seed containers instead.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fhe/ckks/ckks_config.h"
#include "fhe/data/conjugation_key.h"
#include "fhe/data/fixed_rotation_key.h"
#include "fhe/data/key_switching_key.h"
#include "fhe/data/public_key.h"
#include "fhe/data/relinearization_key.h"
#include "fhe/data/rotation_key.h"
#include "fhe/data/secret_key.h"
#include "fhe/data/small_bootstrap_key.h"
#include "fhe/engine/ckks_engine.h"
#include "tests/support/read_object_uses.h"

namespace {

using namespace korvan::fhe;
using namespace korvan::fhe::testing;

// Read, then use; a refused read ends the input.
template <class T, class Use>
void read_and_use(CKKSEngine& engine, T* (CKKSEngine::*deserialize)(const std::uint8_t*, std::size_t),
                  const std::uint8_t* data, std::size_t size, Use use_object) {
  // Only the read is guarded. A failure inside use_object is not caught here.
  Owned<T> object;
  try {
    // Only std::runtime_error counts as a refusal. Any other exception leaves the target and ends
    // the process, so libFuzzer keeps the input.
    object.reset((engine.*deserialize)(data, size));
  } catch (const std::runtime_error&) {
    return;
  }
  // Reached only when the read gave an object. use_object gets the plain pointer, and object keeps
  // holding it for the whole call.
  use_object(object.get());
}

// The seeds: what the engine writes for each kind.
void write_bytes(const std::string& folder, const std::string& name, const std::vector<std::uint8_t>& bytes) {
  // The stream is a temporary, so the file is written, flushed and closed before the statement
  // ends.
  std::ofstream(folder + "/" + name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

template <class T>
std::vector<std::uint8_t> serialized(CKKSEngine& engine, T* object,
                                     void (CKKSEngine::*serialize)(T*, std::uint8_t*, std::size_t)) {
  // The buffer is exactly the size the object reports, and serialize fills it in place.
  std::vector<std::uint8_t> bytes(object->serialized_nbytes());
  (engine.*serialize)(object, bytes.data(), bytes.size());
  return bytes;
}

template <class T>
void write_seed(const std::string& folder, const std::string& name, T* object,
                void (CKKSEngine::*serialize)(T*, std::uint8_t*, std::size_t)) {
  // Always serializes with the plain fixture's engine. The small bootstrap key goes through
  // serialized with the bootstrap fixture's engine instead.
  write_bytes(folder, name, serialized(fixture().engine, object, serialize));
}

// The small key as written, and with its two unit records (each its switching
// key's own container less the 14-byte header and its type byte) swapped and
// with the first one twice: both must be refused.
void write_small_bootstrap_key_seeds(const std::string& folder) {
  BootstrapFixture& f = bootstrap_fixture();
  const std::vector<std::uint8_t> bytes =
      serialized(f.engine, f.small_key.get(), &CKKSEngine::serialize_small_bootstrap_key);
  // The two record sizes are taken from the switching keys themselves, not parsed from the bytes.
  const auto first_size = static_cast<std::ptrdiff_t>(f.small_key->get_to_sparse_key()->serialized_nbytes() - 15);
  const auto second_size = static_cast<std::ptrdiff_t>(f.small_key->get_from_sparse_key()->serialized_nbytes() - 15);
  // The two records end the container, to_sparse first. With 100 bytes and records of 30 and 40,
  // first is at offset 30: head is bytes 0–29, to_sparse is 30–59 and from_sparse is 60–99.
  const auto first = bytes.end() - first_size - second_size;
  const std::vector<std::uint8_t> head(bytes.begin(), first);
  const std::vector<std::uint8_t> to_sparse(first, first + first_size);
  const std::vector<std::uint8_t> from_sparse(first + first_size, bytes.end());
  // Each variant keeps the original head unchanged and only replaces the record part. A header
  // that states sizes or counts is therefore left as in the seed.
  const auto joined = [&](const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    std::vector<std::uint8_t> out = head;
    out.insert(out.end(), a.begin(), a.end());
    out.insert(out.end(), b.begin(), b.end());
    return out;
  };
  write_bytes(folder, "seed", bytes);
  // Same length as the seed; only the order of the two records differs.
  write_bytes(folder, "swapped", joined(from_sparse, to_sparse));
  // Differs in length from the seed when the two records have different sizes.
  write_bytes(folder, "first-twice", joined(to_sparse, to_sparse));
}

void write_seeds(const std::string& folder) {
  // Drops the seven characters of the prefix. For "engine_ciphertext" this leaves "ciphertext"; a
  // name of fewer than seven characters makes substr throw std::out_of_range.
  const std::string kind = std::string(KORVAN_FUZZ_READER).substr(7);  // after "engine_"
  // Handled first because it needs the bootstrap fixture, so fixture() is not built for this kind.
  if (kind == "small_bootstrap_key") {
    write_small_bootstrap_key_seeds(folder);
    return;
  }
  Fixture& f = fixture();
  CKKSEngine& e = f.engine;
  // Each kind is tested on its own. A kind that matches none writes no file, and the caller still
  // exits with status 0.
  if (kind == "secret_key") write_seed(folder, "seed", f.secret_key.get(), &CKKSEngine::serialize_secret_key);
  if (kind == "public_key") write_seed(folder, "seed", f.public_key.get(), &CKKSEngine::serialize_public_key);
  if (kind == "relinearization_key") {
    // Keys other than the secret and public key are made fresh from the fixture's secret key, only
    // for the kind being written.
    Owned<RelinearizationKey> key(e.create_relinearization_key(f.secret_key.get(), 0));
    write_seed(folder, "seed", key.get(), &CKKSEngine::serialize_relinearization_key);
  }
  if (kind == "conjugation_key") {
    Owned<ConjugationKey> key(e.create_conjugation_key(f.secret_key.get(), 0));
    write_seed(folder, "seed", key.get(), &CKKSEngine::serialize_conjugation_key);
  }
  if (kind == "fixed_rotation_key") {
    Owned<FixedRotationKey> key(e.create_fixed_rotation_key(f.secret_key.get(), 1, 0));
    write_seed(folder, "seed", key.get(), &CKKSEngine::serialize_fixed_rotation_key);
  }
  if (kind == "rotation_key") {
    Owned<RotationKey> key(e.create_rotation_key(f.secret_key.get(), 0));
    write_seed(folder, "seed", key.get(), &CKKSEngine::serialize_rotation_key);
  }
  if (kind == "plaintext") {
    Owned<Plaintext> text(e.encode_double_vector({0.5, 2.0}, 0));
    write_seed(folder, "seed", text.get(), &CKKSEngine::serialize_plaintext);
  }
  if (kind == "ciphertext") {
    // The ciphertext reader gets two seeds: f.low and the product of f.ciphertext with itself.
    write_seed(folder, "seed", f.low.get(), &CKKSEngine::serialize_ciphertext);
    Owned<Ciphertext> product(e.multiply_ciphertexts(f.ciphertext.get(), f.ciphertext.get()));
    write_seed(folder, "product", product.get(), &CKKSEngine::serialize_ciphertext);
  }
}

}  // namespace

// A constexpr view of the build-time name lets every reader test below compare against a constant.
constexpr std::string_view kReader = KORVAN_FUZZ_READER;
// String literals join, so KORVAN_READER_IS(secret_key) compares kReader with "engine_secret_key".
#define KORVAN_READER_IS(name) (kReader == "engine_" #name)

// libFuzzer calls this once, before any input is run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* folder = std::getenv("KORVAN_FUZZ_SEEDS")) {
    write_seeds(folder);
    // With the variable set, the process only writes seeds into the named folder and exits,
    // without fuzzing.
    std::exit(0);
  }
  return 0;
}

// Every input goes to the single reader chosen at build time, with the engine of the matching
// fixture.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (KORVAN_READER_IS(secret_key)) {
    read_and_use(fixture().engine, &CKKSEngine::deserialize_secret_key, data, size, use_secret_key);
  } else if (KORVAN_READER_IS(public_key)) {
    read_and_use(fixture().engine, &CKKSEngine::deserialize_public_key, data, size, use_public_key);
  } else if (KORVAN_READER_IS(relinearization_key)) {
    read_and_use(fixture().engine, &CKKSEngine::deserialize_relinearization_key, data, size, use_relinearization_key);
  } else if (KORVAN_READER_IS(conjugation_key)) {
    read_and_use(fixture().engine, &CKKSEngine::deserialize_conjugation_key, data, size, use_conjugation_key);
  } else if (KORVAN_READER_IS(fixed_rotation_key)) {
    read_and_use(fixture().engine, &CKKSEngine::deserialize_fixed_rotation_key, data, size, use_fixed_rotation_key);
  } else if (KORVAN_READER_IS(rotation_key)) {
    read_and_use(fixture().engine, &CKKSEngine::deserialize_rotation_key, data, size, use_rotation_key);
  } else if (KORVAN_READER_IS(plaintext)) {
    read_and_use(fixture().engine, &CKKSEngine::deserialize_plaintext, data, size, use_plaintext);
  } else if (KORVAN_READER_IS(ciphertext)) {
    read_and_use(fixture().engine, &CKKSEngine::deserialize_ciphertext, data, size, use_ciphertext);
  } else if (KORVAN_READER_IS(small_bootstrap_key)) {
    // The small bootstrap key is read by the bootstrap fixture's engine, the same one its seeds
    // were written with.
    read_and_use(bootstrap_fixture().engine, &CKKSEngine::deserialize_small_bootstrap_key, data, size,
                 use_small_bootstrap_key);
  } else {
    // A target built with an unknown name fails on its first input instead of passing every input
    // unchecked.
    std::abort();  // built without a known reader
  }
  // Returning 0 lets libFuzzer handle the input in the normal way. Faults end the process before
  // this point.
  return 0;
}
