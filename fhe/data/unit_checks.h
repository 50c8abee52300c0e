#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "fhe/data/data_type.h"
#include "fhe/data/raw_data.h"

namespace korvan::fhe {

// Checks of the units a reader is about to turn into an object: what the
// object's class needs of them, so that nothing built from hostile bytes has
// a shape its users do not expect. Each throws std::runtime_error with a fixed
// text and changes nothing.

// A caller's own check of every unit a per-class reader uses, run after the
// checks below and before any object is built (for example an engine holding
// the unit's parameter bytes, back-end index, level and limb count against its
// parameters). It throws to refuse the unit; the reader then releases
// everything and lets the exception through.
using UnitCheck = std::function<void(const RawData& unit)>;

// The unit against the class it becomes (SecretKey, PublicKey, PublicKeyA,
// PublicKeyB, KeySwitchingKey, RelinearizationKey, ConjugationKey,
// FixedRotationKey, UnitPlaintext, UnitCiphertext, UnitDecryptedShare):
// "Limb count mismatch" without limbs; "Polynomial count mismatch" unless it
// has the class's polynomial count (1 for secret keys, public keys A and B,
// plaintexts and shares; 2 for public keys; 2 or 3 for ciphertexts; a positive
// even count for switching keys); "Extra size mismatch" for a fixed rotation
// unit without its delta.
void check_unit_shape(const RawData& unit, DataType unit_class);

// "Unit count mismatch" when the container has fewer than `needed` units.
void check_unit_count(const std::vector<RawData>& units, std::size_t needed);

// "Unit shape mismatch" unless every unit has the first one's polynomial and
// limb counts (rotation keys, whose keys keep their own levels). The stricter
// form for long texts also holds the flags, back-end index and level, which
// the engine reads from the first unit for all of them.
void check_units_alike(const std::vector<RawData>& units);
void check_text_units_alike(const std::vector<RawData>& units);

}  // namespace korvan::fhe
