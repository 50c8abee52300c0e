// libFuzzer target for one container reader, chosen when built:
// -DKORVAN_FUZZ_READER='"<name>"' (see the Makefile). Any input must either read
// or fail with std::runtime_error; a read object must write, read back and
// write again to the same bytes.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fhe/data/container_reader.h"
#include "fhe/data/data_serialization.h"
#include "fhe/data/key_serialization.h"
#include "fhe/data/text_serialization.h"

namespace {

using namespace korvan::fhe;

using Bytes = std::vector<std::uint8_t>;

// Checks that writing is stable rather than that it matches the input. Older versions and other
// accepted forms of an object may write different bytes from what was read.
template <class T, class Read, class Write>
void round_trip(const std::uint8_t* data, std::size_t size, Read read, Write write) {
  std::unique_ptr<T> first;
  try {
    first.reset(read(data, size, UnitCheck{}));
  } catch (const std::runtime_error&) {
    return;  // refused: the expected end for most inputs
  }
  // The first write goes into a buffer sized by the object read from the fuzz input.
  Bytes bytes(first->serialized_nbytes());
  write(*first, bytes.data(), bytes.size());
  // Not guarded: a std::runtime_error while reading back the program's own output escapes the
  // target and ends the process.
  std::unique_ptr<T> second(read(bytes.data(), bytes.size(), UnitCheck{}));
  Bytes again(second->serialized_nbytes());
  write(*second, again.data(), again.size());
  // The bytes of two successive writes differ, so the object did not survive a write and read. The
  // abort makes libFuzzer keep the input.
  if (bytes != again) std::abort();
}

// Only checks that reading completes or refuses with std::runtime_error. Nothing is written back.
template <class T, class Read>
void read_only(const std::uint8_t* data, std::size_t size, Read read) {
  try {
    // The object is destroyed at once, so its destructor also runs on every accepted input.
    std::unique_ptr<T> object(read(data, size, UnitCheck{}));
  } catch (const std::runtime_error&) {
  }
}

// Every unit's words lie where the sizes say; touching them all lets the
// sanitizer see any that do not.
void read_raw(const std::uint8_t* data, std::size_t size) {
  // The container's own type, so that most inputs get past the type check.
  const DataType expected = size > 3 ? static_cast<DataType>(data[3]) : DataType::SecretKey;
  try {
    // Type mismatches throw std::runtime_error like other refusals.
    RawDataSet set = read_raw_data_from_memory(data, size, expected);
    std::uint64_t sum = 0;
    for (const RawData& unit : set.units) {
      for (const PolynomialBase<long>* polynomial : unit.polynomials) {
        for (int l = 0; l < unit.limb_count; ++l) {
          // Every coefficient of every limb is read, one word at a time. For 2 units of 1
          // polynomial, 2 limbs and 4 coefficients, that is 16 reads.
          for (int i = 0; i < unit.coefficient_count; ++i) sum += static_cast<std::uint64_t>(polynomial->get_limb(l)[i]);
        }
      }
    }
    // Reached only after every word has been read.
    set.free_polynomials();
    if (sum == 1) std::fputc(0, stderr);  // keeps the sum
  } catch (const std::runtime_error&) {
  }
}

// The file readers: the same input from a file of its own.
void read_file(const std::uint8_t* data, std::size_t size) {
  // Built once per process. Including the process id keeps parallel fuzzing jobs from writing to
  // the same file.
  static const std::string path = "/tmp/korvan-fuzz-" + std::to_string(getpid()) + ".bin";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  // A file that cannot be written is a failure of the harness, not of a reader, and ends the
  // process.
  if (file == nullptr) std::abort();
  // An empty input writes an empty file, which the readers then get as input.
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  // Closed before reading, so every byte is on disk when the readers open the file.
  std::fclose(file);
  try {
    // The same file goes to three readers. Each refusal is caught on its own, so a refusal by one
    // does not skip the others.
    std::unique_ptr<LongText<UnitCiphertext>> text(read_ciphertext_from_file(path));
  } catch (const std::runtime_error&) {
  }
  try {
    std::unique_ptr<RotationKey> key(read_rotation_key_from_file(path));
  } catch (const std::runtime_error&) {
  }
  try {
    std::unique_ptr<SecretKey> key(read_secret_key_from_file(path));
  } catch (const std::runtime_error&) {
  }
  // Removed after every input.
  std::remove(path.c_str());
}

}  // namespace

constexpr std::string_view kReader = KORVAN_FUZZ_READER;
// #name stringizes the argument, so KORVAN_READER_IS(file) compares kReader with "file".
#define KORVAN_READER_IS(name) (kReader == #name)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (KORVAN_READER_IS(raw_data)) {
    // Not tied to one class: any container the raw reader accepts is walked word by word.
    read_raw(data, size);
  } else if (KORVAN_READER_IS(file)) {
    read_file(data, size);
  } else if (KORVAN_READER_IS(secret_key)) {
    round_trip<SecretKey>(data, size, read_secret_key_from_memory, write_data_to_memory);
  } else if (KORVAN_READER_IS(public_key)) {
    round_trip<PublicKey>(data, size, read_public_key_from_memory, write_data_to_memory);
  } else if (KORVAN_READER_IS(public_key_a)) {
    round_trip<PublicKeyA>(data, size, read_public_key_a_from_memory, write_data_to_memory);
  } else if (KORVAN_READER_IS(public_key_b)) {
    round_trip<PublicKeyB>(data, size, read_public_key_b_from_memory, write_data_to_memory);
  } else if (KORVAN_READER_IS(relinearization_key)) {
    round_trip<RelinearizationKey>(data, size, read_relinearization_key_from_memory,
                                   write_relinearization_key_to_memory);
  } else if (KORVAN_READER_IS(conjugation_key)) {
    round_trip<ConjugationKey>(data, size, read_conjugation_key_from_memory, write_conjugation_key_to_memory);
  } else if (KORVAN_READER_IS(fixed_rotation_key)) {
    round_trip<FixedRotationKey>(data, size, read_fixed_rotation_key_from_memory, write_fixed_rotation_key_to_memory);
  } else if (KORVAN_READER_IS(rotation_key)) {
    round_trip<RotationKey>(data, size, read_rotation_key_from_memory, write_rotation_key_to_memory);
  } else if (KORVAN_READER_IS(small_bootstrap_key)) {
    round_trip<SmallBootstrapKey>(data, size, read_small_bootstrap_key_from_memory,
                                  write_small_bootstrap_key_to_memory);
  } else if (KORVAN_READER_IS(unit_plaintext)) {
    round_trip<UnitPlaintext>(data, size, read_unit_plaintext_from_memory, write_unit_plaintext_to_memory);
  } else if (KORVAN_READER_IS(unit_ciphertext)) {
    round_trip<UnitCiphertext>(data, size, read_unit_ciphertext_from_memory, write_unit_ciphertext_to_memory);
  } else if (KORVAN_READER_IS(unit_decrypted_share)) {
    // Share units are only read here, because no writer is used for them.
    read_only<UnitDecryptedShare>(data, size, read_unit_decrypted_share_from_memory);
  } else if (KORVAN_READER_IS(plaintext)) {
    round_trip<LongText<UnitPlaintext>>(data, size, read_plaintext_from_memory, write_plaintext_to_memory);
  } else if (KORVAN_READER_IS(ciphertext)) {
    round_trip<LongText<UnitCiphertext>>(data, size, read_ciphertext_from_memory, write_ciphertext_to_memory);
  } else if (KORVAN_READER_IS(decrypted_share)) {
    round_trip<LongText<UnitDecryptedShare>>(data, size, read_decrypted_share_from_memory,
                                             write_decrypted_share_to_memory);
  } else {
    // A target built with an unknown name fails on its first input instead of passing everything.
    std::abort();  // built without a known reader
  }
  return 0;
}
