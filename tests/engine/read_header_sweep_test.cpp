// Every unit header a reader of this engine accepts, with a use of what it
// read. Random fuzzing seldom makes a header whose back-end index, level,
// limb count and checksum agree with each other; here each class's container
// is rewritten with every such combination (checksum recomputed) and read.
// What is accepted is used by every operation that takes its class, in a
// child process: each must work or throw, none may end the process.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fhe/data/container_format.h"
#include "fhe/data/data_flags.h"
#include "tests/data/container_bytes.h"
#include "tests/support/child_process.h"
#include "tests/support/read_object_uses.h"

namespace korvan::fhe {
namespace {

using testing::fixture;
using testing::Owned;

std::uint64_t load(const std::vector<std::uint8_t>& bytes, std::size_t at, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= std::uint64_t{bytes.at(at + i)} << (8 * i);
  return v;
}

void store(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// One unit record of a version-5 container: its words (words[p][l * N + i])
// and extras, which the sweep keeps; limbs beyond the stored ones are zero.
struct Unit {
  int limb_count = 0;
  std::vector<std::vector<std::int64_t>> words;
  std::vector<std::int32_t> extras;
};

struct Container {
  std::vector<std::uint8_t> header;  // fixed part, unit types and header ints
  int coefficient_count = 0;
  std::vector<Unit> units;
};

Container parse(const std::vector<std::uint8_t>& bytes) {
  Container c;
  c.coefficient_count = 1 << load(bytes, 6, 1);
  const auto unit_count = static_cast<std::size_t>(load(bytes, 8, 2));
  const auto int_count = static_cast<std::size_t>(load(bytes, 10, 4));
  std::size_t at = raw_data_header_size + unit_count + 4 * int_count;
  c.header.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
  for (std::size_t u = 0; u < unit_count; ++u) {
    Unit unit;
    unit.limb_count = static_cast<int>(load(bytes, at + 5, 1));
    const auto polynomials = static_cast<std::size_t>(load(bytes, at + 6, 1));
    const auto extras = static_cast<std::size_t>(load(bytes, at + 7, 4));
    at += raw_data_unit_size;
    const std::size_t words = static_cast<std::size_t>(unit.limb_count) * c.coefficient_count;
    unit.words.resize(polynomials);
    for (std::vector<std::int64_t>& polynomial : unit.words) {
      for (std::size_t w = 0; w < words; ++w, at += 8)
        polynomial.push_back(static_cast<std::int64_t>(load(bytes, at, 8)));
    }
    for (std::size_t e = 0; e < extras; ++e, at += 4) {
      unit.extras.push_back(static_cast<std::int32_t>(load(bytes, at, 4)));
    }
    c.units.push_back(std::move(unit));
  }
  EXPECT_EQ(at, bytes.size());
  return c;
}

struct Header {
  std::uint16_t flags;
  std::uint16_t backend_index;
  std::uint8_t level;
  std::uint8_t limb_count;
  int polynomial_count = 0;  // 0: as written
};

// The container with every unit given this header, its last stored limbs
// kept (further limbs are zero words), polynomials past the stored ones
// copies of the last, and its checksum recomputed from the definition. The
// words depend on the limb and polynomial counts only; the rest is patched.
class Rewriter {
 public:
  explicit Rewriter(Container container) : c(std::move(container)) {}

  const std::vector<std::uint8_t>& bytes(const Header& h) {
    Layout& layout = layouts[{h.limb_count, h.polynomial_count}];
    if (layout.bytes.empty()) layout = lay_out(h.limb_count, h.polynomial_count);
    for (std::size_t u = 0; u < c.units.size(); ++u) {
      const std::size_t at = layout.unit_offsets[u];
      store(layout.bytes, at, h.flags, 2);
      store(layout.bytes, at + 2, h.backend_index, 2);
      store(layout.bytes, at + 4, h.level, 1);
      store(layout.bytes, at + 11, layout.sums[u] + h.flags + h.backend_index + h.level + h.limb_count, 8);
    }
    return layout.bytes;
  }

 private:
  struct Layout {
    std::vector<std::uint8_t> bytes;
    std::vector<std::size_t> unit_offsets;
    std::vector<std::uint64_t> sums;  // the checksum less the four header fields
  };

  // The units written by the tests' own container writer with zero flags,
  // index and level, which bytes() patches, checksum included.
  Layout lay_out(int limb_count, int polynomial_count) const {
    Layout layout;
    layout.bytes = c.header;
    const auto words = static_cast<std::size_t>(limb_count) * static_cast<std::size_t>(c.coefficient_count);
    for (const Unit& unit : c.units) {
      testing::UnitSpec spec;
      spec.limb_count = static_cast<std::uint8_t>(limb_count);
      spec.extras = unit.extras;
      const std::size_t count = polynomial_count == 0 ? unit.words.size() : static_cast<std::size_t>(polynomial_count);
      for (std::size_t p = 0; p < count; ++p) {
        const std::vector<std::int64_t>& polynomial = unit.words[std::min(p, unit.words.size() - 1)];
        // The moduli of an index are a suffix of the chain: the stored limbs
        // go last, where their primes are, so their words stay in range.
        const std::size_t kept = std::min(words, polynomial.size());
        spec.words.emplace_back(words, 0);
        std::copy_n(polynomial.end() - static_cast<std::ptrdiff_t>(kept), kept,
                    spec.words.back().end() - static_cast<std::ptrdiff_t>(kept));
      }
      layout.unit_offsets.push_back(layout.bytes.size());
      layout.sums.push_back(testing::reference_checksum(spec, 5) - spec.limb_count);
      const testing::Bytes record = testing::unit_bytes(spec);
      layout.bytes.insert(layout.bytes.end(), record.data.begin(), record.data.end());
    }
    return layout;
  }

  Container c;
  std::map<std::pair<int, int>, Layout> layouts;
};

// The headers worth reading: every combination of the known state bits with
// every back-end index of the parameters (and one past them), each with the
// levels and limb counts that index gives in either state and basis, level 0
// and a stored 255 (level -1), and each of the given polynomial counts. Any
// other level or limb count fails the reader's level or limb count check
// before the words matter.
std::vector<Header> candidate_headers(const CKKSParameters& parameters, const std::vector<int>& polynomial_counts) {
  std::vector<Header> headers;
  constexpr DataFlags kBits[] = {DataFlags::Complex,      DataFlags::NttForm,    DataFlags::Rescaled,
                                 DataFlags::SparseSecret, DataFlags::Multiparty, DataFlags::ExtendedBasis};
  bool past_last = false;
  for (int index = 0; !past_last; ++index) {
    std::set<int> levels{0, 255};
    std::set<int> limb_counts;
    for (bool flag : {false, true}) {
      try {
        limb_counts.insert(parameters.get_prime_count(index, flag));
      } catch (const std::out_of_range&) {
      }
      try {
        levels.insert(parameters.index_to_level(index, flag) & 0xff);
      } catch (const std::out_of_range&) {
      }
    }
    if (limb_counts.empty()) {
      past_last = true;
      limb_counts = {1, 2};
    }
    for (int mask = 0; mask < 64; ++mask) {
      std::uint16_t flags = 0;
      for (int b = 0; b < 6; ++b) {
        if ((mask >> b) & 1) flags |= static_cast<std::uint16_t>(kBits[b]);
      }
      for (int level : levels) {
        for (int limbs : limb_counts) {
          for (int polynomials : polynomial_counts) {
            headers.push_back({flags, static_cast<std::uint16_t>(index), static_cast<std::uint8_t>(level),
                               static_cast<std::uint8_t>(limbs), polynomials});
          }
        }
      }
    }
  }
  return headers;
}

template <class T>
using Reader = T* (CKKSEngine::*)(const std::uint8_t*, std::size_t);

std::string describe(const Header& h) {
  return "flags " + std::to_string(h.flags) + ", index " + std::to_string(h.backend_index) + ", level " +
         std::to_string(h.level) + ", limbs " + std::to_string(h.limb_count) + ", polynomials " +
         (h.polynomial_count == 0 ? std::string("as written") : std::to_string(h.polynomial_count));
}

// Reads every candidate; uses each accepted object in a child. Returns the
// headers whose use ended the child other than by returning.
template <class T>
std::vector<std::string> sweep(CKKSEngine& engine, const std::vector<std::uint8_t>& written, Reader<T> read,
                               const std::function<void(T*)>& use_object, const std::vector<int>& polynomial_counts,
                               int& accepted) {
  Rewriter rewriter(parse(written));
  std::vector<std::string> faults;
  for (const Header& h : candidate_headers(engine.get_parameters(), polynomial_counts)) {
    const std::vector<std::uint8_t>& bytes = rewriter.bytes(h);
    Owned<T> object;
    try {
      object.reset((engine.*read)(bytes.data(), bytes.size()));
    } catch (const std::runtime_error&) {
      continue;
    }
    ++accepted;
    const std::string outcome = testing::run_in_child(
        [&] {
          use_object(object.get());
          return 0;
        },
        std::chrono::seconds(120));
    if (!outcome.empty()) faults.push_back(describe(h) + ": " + outcome);
  }
  return faults;
}

template <class T>
std::vector<std::uint8_t> serialized(CKKSEngine& engine, T* object,
                                     void (CKKSEngine::*write)(T*, std::uint8_t*, std::size_t)) {
  std::vector<std::uint8_t> bytes(object->serialized_nbytes());
  (engine.*write)(object, bytes.data(), bytes.size());
  return bytes;
}

struct SweepCase {
  const char* name;
  std::function<std::vector<std::string>(int&)> run;
};

template <class T>
SweepCase sweep_case(const char* name, std::function<T*()> make,
                     void (CKKSEngine::*write)(T*, std::uint8_t*, std::size_t), Reader<T> read,
                     void (*use_object)(T*), std::vector<int> polynomial_counts = {0},
                     std::function<CKKSEngine&()> engine_of = []() -> CKKSEngine& { return fixture().engine; }) {
  return {name, [=](int& accepted) {
            CKKSEngine& engine = engine_of();
            Owned<T> object(make());
            return sweep<T>(engine, serialized(engine, object.get(), write), read, use_object, polynomial_counts,
                            accepted);
          }};
}

// Ciphertexts of two and of three polynomials, on every engine whose keys
// switch in a way of their own: the plain one, without and with the extra
// top level, the bootstrap one (the mod raise) and the multiparty one.
std::vector<SweepCase> ciphertext_cases() {
  using testing::bootstrap_fixture;
  using testing::multiparty_fixture;
  const auto make = [](CKKSEngine& engine, PublicKey* key) {
    return [&engine, key] { return engine.encrypt_double_vector({0.5, -0.25}, key, 0); };
  };
  return {
      sweep_case<Ciphertext>("ciphertext", make(fixture().engine, fixture().public_key.get()),
                             &CKKSEngine::serialize_ciphertext, &CKKSEngine::deserialize_ciphertext,
                             testing::use_ciphertext, {2, 3}),
      sweep_case<Ciphertext>("ciphertext of an engine with the extra top level",
                             make(testing::top_level_fixture().engine, testing::top_level_fixture().public_key.get()),
                             &CKKSEngine::serialize_ciphertext, &CKKSEngine::deserialize_ciphertext,
                             testing::use_top_level_ciphertext, {2, 3},
                             []() -> CKKSEngine& { return testing::top_level_fixture().engine; }),
      sweep_case<Ciphertext>(
          "ciphertext of a bootstrap engine",
          [] {
            testing::BootstrapFixture& f = bootstrap_fixture();
            return f.engine.encrypt_double_vector_with_secret_key({0.5, -0.25}, f.secret_key.get(), 0);
          },
          &CKKSEngine::serialize_ciphertext, &CKKSEngine::deserialize_ciphertext, testing::use_ciphertext_to_bootstrap,
          {2, 3}, []() -> CKKSEngine& { return bootstrap_fixture().engine; }),
      sweep_case<Ciphertext>("ciphertext of a multiparty engine",
                             make(multiparty_fixture().engine, multiparty_fixture().public_key.get()),
                             &CKKSEngine::serialize_ciphertext, &CKKSEngine::deserialize_ciphertext,
                             testing::use_multiparty_ciphertext, {2, 3},
                             []() -> CKKSEngine& { return multiparty_fixture().engine; }),
  };
}

void expect_no_faults(const std::vector<SweepCase>& cases) {
  for (const SweepCase& c : cases) {
    int accepted = 0;
    const std::vector<std::string> faults = c.run(accepted);
    // At least the header the engine wrote is read back.
    EXPECT_GE(accepted, 1) << c.name;
    for (const std::string& fault : faults) ADD_FAILURE() << c.name << " read with " << fault;
  }
}

TEST(ReadHeaderSweep, EveryAcceptedHeaderIsUsedWithoutAFault) {
  if (testing::kForkUnsupported) GTEST_SKIP() << "the uses run in forked children";
  testing::Fixture& f = fixture();
  CKKSEngine& e = f.engine;
  const std::vector<SweepCase> cases = {
      sweep_case<SecretKey>(
          "secret key", [&] { return e.create_secret_key_at_default_level(); }, &CKKSEngine::serialize_secret_key,
          &CKKSEngine::deserialize_secret_key, testing::use_secret_key),
      sweep_case<PublicKey>(
          "public key", [&] { return e.create_public_key_at_default_level(f.secret_key.get()); },
          &CKKSEngine::serialize_public_key, &CKKSEngine::deserialize_public_key, testing::use_public_key),
      sweep_case<RelinearizationKey>(
          "relinearization key", [&] { return e.create_relinearization_key(f.secret_key.get(), 0); },
          &CKKSEngine::serialize_relinearization_key, &CKKSEngine::deserialize_relinearization_key,
          testing::use_relinearization_key),
      sweep_case<ConjugationKey>(
          "conjugation key", [&] { return e.create_conjugation_key(f.secret_key.get(), 0); },
          &CKKSEngine::serialize_conjugation_key, &CKKSEngine::deserialize_conjugation_key,
          testing::use_conjugation_key),
      sweep_case<FixedRotationKey>(
          "fixed rotation key", [&] { return e.create_fixed_rotation_key(f.secret_key.get(), 1, 0); },
          &CKKSEngine::serialize_fixed_rotation_key, &CKKSEngine::deserialize_fixed_rotation_key,
          testing::use_fixed_rotation_key),
      sweep_case<RotationKey>(
          "rotation key", [&] { return e.create_rotation_key(f.secret_key.get(), 0); },
          &CKKSEngine::serialize_rotation_key, &CKKSEngine::deserialize_rotation_key, testing::use_rotation_key),
      sweep_case<Plaintext>(
          "plaintext",
          [&] {
            return e.encode_double_vector({0.5, 2.0}, 0);
          },
          &CKKSEngine::serialize_plaintext, &CKKSEngine::deserialize_plaintext, testing::use_plaintext),
  };
  expect_no_faults(cases);
}

// Texts of three polynomials at the extra top level once crashed the
// relinearisation, which viewed the key at the text's own level.
TEST(ReadHeaderSweep, EveryAcceptedCiphertextIsUsedByEveryKeySwitchWithoutAFault) {
  if (testing::kForkUnsupported) GTEST_SKIP() << "the uses run in forked children";
  expect_no_faults(ciphertext_cases());
}

}  // namespace
}  // namespace korvan::fhe
