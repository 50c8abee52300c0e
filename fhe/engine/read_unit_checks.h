#pragma once

#include "fhe/ckks/ckks_parameters.h"
#include "fhe/data/data_type.h"
#include "fhe/data/raw_data.h"
#include "fhe/data/unit_checks.h"

namespace korvan::fhe {

// What an engine requires of a unit read from outside before it builds an
// object from it. The engine's operations index their tables and limbs by a
// unit's back-end index and trust its limb count, level, basis and (for
// switching keys) its partition count: a unit of this engine's parameters
// that is not what the engine would have made is refused here, with
// std::runtime_error and a fixed text, instead of being read past its end
// later. A container of other parameters (preset, log slot count, log
// coefficient count or special prime count) is read as it is: every
// operation refuses such an object as not compatible with the engine.

// Whether the container's parameter bytes are this engine's.
bool has_engine_parameters(const CKKSParameters& parameters, const RawDataHeader& header);

// Of a unit that becomes an object of `unit_class` (SecretKey, PublicKey,
// PublicKeyA, PublicKeyB, KeySwitchingKey for every switching-key unit,
// UnitPlaintext, UnitCiphertext, UnitDecryptedShare) whose container has the
// engine's parameters: "Flags mismatch" for state bits the engine never
// gives the class (unknown bits; a rescaled or complex key; a sparse text);
// "Backend index mismatch" for an index the parameters lack;
// "Limb count mismatch" unless it has the primes of its index (and basis);
// "Level mismatch" unless its level is the one of its index and rescaled
// state, and for level -1 unless it is a rescaled text; "Basis mismatch"
// when a key lacks the special primes the engine reads (secret keys, public
// keys A and B, switching keys, multiparty public keys) or a text or single-party public key has them; "Polynomial count
// mismatch" for a switching key without two polynomials per partition;
// "Coefficient range mismatch" for a word outside [0, 2q) of its limb's
// prime q (texts and keys hold lazily reduced words).
void check_unit_against_parameters(const CKKSParameters& parameters, const RawData& unit, DataType unit_class);

// The check above as a reader's hook. The parameters must outlive it.
UnitCheck unit_check_for(const CKKSParameters& parameters, DataType unit_class);

}  // namespace korvan::fhe
