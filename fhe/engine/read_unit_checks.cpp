#include "fhe/engine/read_unit_checks.h"

#include <stdexcept>

#include "fhe/data/data_flags.h"

namespace korvan::fhe {

namespace {

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

// Whether the engine makes objects of this class on the extended basis.
bool needs_extended_basis(DataType unit_class, DataFlags flags) {
  switch (unit_class) {
    case DataType::SecretKey:
    case DataType::PublicKeyA:
    case DataType::PublicKeyB:
    case DataType::KeySwitchingKey:
      return true;
    case DataType::PublicKey:
      // The joint key of several parties carries the special primes; a
      // single party's does not.
      return is_multiparty(flags);
    default:
      return false;
  }
}

bool is_key_class(DataType unit_class) {
  return unit_class == DataType::SecretKey || unit_class == DataType::PublicKey ||
         unit_class == DataType::PublicKeyA || unit_class == DataType::PublicKeyB ||
         unit_class == DataType::KeySwitchingKey;
}

// The state bits the engine gives objects of this class. A key is never
// rescaled (its index would then name level -1 and key creation would index
// below its tables) and never complex; only keys are sampled sparse.
bool flags_fit(DataType unit_class, DataFlags flags) {
  constexpr auto known = static_cast<std::uint16_t>(DataFlags::Complex | DataFlags::NttForm | DataFlags::Rescaled |
                                                    DataFlags::SparseSecret | DataFlags::Multiparty |
                                                    DataFlags::ExtendedBasis);
  if ((static_cast<std::uint16_t>(flags) & ~known) != 0) return false;
  if (is_key_class(unit_class)) return !is_rescaled(flags) && !is_complex(flags);
  return !is_sparse(flags);
}

// A lookup of the parameters by a unit's index; an index they lack is the
// unit's fault.
template <class Lookup>
int by_index(Lookup lookup) {
  try {
    return lookup();
  } catch (const std::out_of_range&) {
    fail("Backend index mismatch");
  }
}

}  // namespace

bool has_engine_parameters(const CKKSParameters& parameters, const RawDataHeader& header) {
  return static_cast<int>(header.scheme_preset) == static_cast<int>(parameters.get_scheme_preset()) &&
         header.log_slot_count == parameters.get_log_slot_count() &&
         header.log_coefficient_count == parameters.get_log_coeff_count() &&
         header.special_prime_count == parameters.get_special_prime_count();
}

void check_unit_against_parameters(const CKKSParameters& parameters, const RawData& unit, DataType unit_class) {
  // Another engine's object: its index means nothing here, and no operation
  // of this engine accepts it.
  if (!has_engine_parameters(parameters, unit.header)) return;
  if (!flags_fit(unit_class, unit.flags)) fail("Flags mismatch");
  const int index = unit.backend_index;
  const int limb_count = by_index([&] { return parameters.get_prime_count(index, is_extended_basis(unit.flags)); });
  const int level = by_index([&] { return parameters.index_to_level(index, is_rescaled(unit.flags)); });
  if (unit.limb_count != limb_count) fail("Limb count mismatch");
  // Level -1 (a rescaled text below level 0) is stored as 255.
  if (unit.level != static_cast<std::uint8_t>(level)) fail("Level mismatch");
  // Only a rescale goes below level 0: a key (never rescaled) or a text
  // that is not rescaled there has fewer primes than its operations index.
  if (level < 0 && !is_rescaled(unit.flags)) fail("Level mismatch");
  // A multiparty rescale drops a level's two primes in one step; the index
  // between them holds only that step's own temporary, never a text, and no
  // operation can place a text there.
  if (parameters.supports_multiparty() && parameters.get_moduli_type(index) == ModuliType::kRescaled) {
    fail("Level mismatch");
  }
  if (is_extended_basis(unit.flags) != needs_extended_basis(unit_class, unit.flags)) fail("Basis mismatch");
  if (unit_class == DataType::KeySwitchingKey) {
    const int partitions = by_index([&] { return parameters.get_partition_count(index); });
    if (unit.polynomials.size() != 2 * static_cast<std::size_t>(partitions)) fail("Polynomial count mismatch");
  }
  // Stored words are residues of each limb's prime, reduced at least lazily
  // to [0, 2q) (the range the kernels accept); a word outside would overflow
  // their 64-bit sums and give garbage.
  const std::vector<std::uint64_t> moduli = parameters.get_level_moduli(index);
  for (const PolynomialBase<long>* polynomial : unit.polynomials) {
    for (int l = 0; l < unit.limb_count; ++l) {
      const long* words = polynomial->get_limb(l);
      const auto q = static_cast<long>(moduli.at(static_cast<std::size_t>(l)));
      for (int i = 0; i < unit.coefficient_count; ++i) {
        if (words[i] < 0 || words[i] >= 2 * q) fail("Coefficient range mismatch");
      }
    }
  }
}

UnitCheck unit_check_for(const CKKSParameters& parameters, DataType unit_class) {
  return
      [&parameters, unit_class](const RawData& unit) { check_unit_against_parameters(parameters, unit, unit_class); };
}

}  // namespace korvan::fhe
