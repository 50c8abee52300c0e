// Reading, writing and serialising keys and texts.

#include "fhe/engine/ckks_engine.h"

#include <stdexcept>

namespace korvan::fhe {

SecretKey* CKKSEngine::read_secret_key(const std::string&) { throw std::logic_error("not implemented"); }

SecretKey* CKKSEngine::deserialize_secret_key(const std::uint8_t*, std::size_t) {
  throw std::logic_error("not implemented");
}

void CKKSEngine::write_secret_key(SecretKey*, const std::string&) { throw std::logic_error("not implemented"); }

void CKKSEngine::serialize_secret_key(SecretKey*, std::uint8_t*, std::size_t) {
  throw std::logic_error("not implemented");
}

PublicKey* CKKSEngine::read_public_key(const std::string&) { throw std::logic_error("not implemented"); }

PublicKey* CKKSEngine::deserialize_public_key(const std::uint8_t*, std::size_t) {
  throw std::logic_error("not implemented");
}

void CKKSEngine::write_public_key(PublicKey*, const std::string&) { throw std::logic_error("not implemented"); }

void CKKSEngine::serialize_public_key(PublicKey*, std::uint8_t*, std::size_t) {
  throw std::logic_error("not implemented");
}

PublicKeyA* CKKSEngine::read_public_key_a(const std::string&) { throw std::logic_error("not implemented"); }

PublicKeyA* CKKSEngine::deserialize_public_key_a(const std::uint8_t*, std::size_t) {
  throw std::logic_error("not implemented");
}

void CKKSEngine::write_public_key_a(PublicKeyA*, const std::string&) { throw std::logic_error("not implemented"); }

void CKKSEngine::serialize_public_key_a(PublicKeyA*, std::uint8_t*, std::size_t) {
  throw std::logic_error("not implemented");
}

PublicKeyB* CKKSEngine::read_public_key_b(const std::string&) { throw std::logic_error("not implemented"); }

PublicKeyB* CKKSEngine::deserialize_public_key_b(const std::uint8_t*, std::size_t) {
  throw std::logic_error("not implemented");
}

void CKKSEngine::write_public_key_b(PublicKeyB*, const std::string&) { throw std::logic_error("not implemented"); }

void CKKSEngine::serialize_public_key_b(PublicKeyB*, std::uint8_t*, std::size_t) {
  throw std::logic_error("not implemented");
}

ConjugationKey* CKKSEngine::read_conjugation_key(const std::string&) { throw std::logic_error("not implemented"); }

ConjugationKey* CKKSEngine::deserialize_conjugation_key(const std::uint8_t*, std::size_t) {
  throw std::logic_error("not implemented");
}

void CKKSEngine::write_conjugation_key(ConjugationKey*, const std::string&) {
  throw std::logic_error("not implemented");
}

void CKKSEngine::serialize_conjugation_key(ConjugationKey*, std::uint8_t*, std::size_t) {
  throw std::logic_error("not implemented");
}

FixedRotationKey* CKKSEngine::read_fixed_rotation_key(const std::string&) { throw std::logic_error("not implemented"); }

FixedRotationKey* CKKSEngine::deserialize_fixed_rotation_key(const std::uint8_t*, std::size_t) {
  throw std::logic_error("not implemented");
}

void CKKSEngine::write_fixed_rotation_key(FixedRotationKey*, const std::string&) {
  throw std::logic_error("not implemented");
}

void CKKSEngine::serialize_fixed_rotation_key(FixedRotationKey*, std::uint8_t*, std::size_t) {
  throw std::logic_error("not implemented");
}

RotationKey* CKKSEngine::read_rotation_key(const std::string&) { throw std::logic_error("not implemented"); }

RotationKey* CKKSEngine::deserialize_rotation_key(const std::uint8_t*, std::size_t) {
  throw std::logic_error("not implemented");
}

void CKKSEngine::write_rotation_key(RotationKey*, const std::string&) { throw std::logic_error("not implemented"); }

void CKKSEngine::serialize_rotation_key(RotationKey*, std::uint8_t*, std::size_t) {
  throw std::logic_error("not implemented");
}

RelinearizationKey* CKKSEngine::read_relinearization_key(const std::string&) {
  throw std::logic_error("not implemented");
}

RelinearizationKey* CKKSEngine::deserialize_relinearization_key(const std::uint8_t*, std::size_t) {
  throw std::logic_error("not implemented");
}

void CKKSEngine::write_relinearization_key(RelinearizationKey*, const std::string&) {
  throw std::logic_error("not implemented");
}

void CKKSEngine::serialize_relinearization_key(RelinearizationKey*, std::uint8_t*, std::size_t) {
  throw std::logic_error("not implemented");
}

SmallBootstrapKey* CKKSEngine::read_small_bootstrap_key(const std::string&) {
  throw std::logic_error("not implemented");
}

SmallBootstrapKey* CKKSEngine::deserialize_small_bootstrap_key(const std::uint8_t*, std::size_t) {
  throw std::logic_error("not implemented");
}

void CKKSEngine::write_small_bootstrap_key(SmallBootstrapKey*, const std::string&) {
  throw std::logic_error("not implemented");
}

void CKKSEngine::serialize_small_bootstrap_key(SmallBootstrapKey*, std::uint8_t*, std::size_t) {
  throw std::logic_error("not implemented");
}

BootstrapKey* CKKSEngine::read_bootstrap_key(const std::string&) { throw std::logic_error("not implemented"); }

BootstrapKey* CKKSEngine::deserialize_bootstrap_key(const std::uint8_t*, std::size_t) {
  throw std::logic_error("not implemented");
}

void CKKSEngine::write_bootstrap_key(BootstrapKey*, const std::string&) { throw std::logic_error("not implemented"); }

void CKKSEngine::serialize_bootstrap_key(BootstrapKey*, std::uint8_t*, std::size_t) {
  throw std::logic_error("not implemented");
}

LossyBootstrapKey* CKKSEngine::read_lossy_bootstrap_key(const std::string&) {
  throw std::logic_error("not implemented");
}

LossyBootstrapKey* CKKSEngine::deserialize_lossy_bootstrap_key(const std::uint8_t*, std::size_t) {
  throw std::logic_error("not implemented");
}

void CKKSEngine::write_lossy_bootstrap_key(LossyBootstrapKey*, const std::string&) {
  throw std::logic_error("not implemented");
}

void CKKSEngine::serialize_lossy_bootstrap_key(LossyBootstrapKey*, std::uint8_t*, std::size_t) {
  throw std::logic_error("not implemented");
}

Plaintext* CKKSEngine::read_plaintext(const std::string&) { throw std::logic_error("not implemented"); }

Plaintext* CKKSEngine::deserialize_plaintext(const std::uint8_t*, std::size_t) {
  throw std::logic_error("not implemented");
}

void CKKSEngine::write_plaintext(Plaintext*, const std::string&) { throw std::logic_error("not implemented"); }

void CKKSEngine::serialize_plaintext(Plaintext*, std::uint8_t*, std::size_t) {
  throw std::logic_error("not implemented");
}

Ciphertext* CKKSEngine::read_ciphertext(const std::string&) { throw std::logic_error("not implemented"); }

Ciphertext* CKKSEngine::deserialize_ciphertext(const std::uint8_t*, std::size_t) {
  throw std::logic_error("not implemented");
}

void CKKSEngine::write_ciphertext(Ciphertext*, const std::string&) { throw std::logic_error("not implemented"); }

void CKKSEngine::serialize_ciphertext(Ciphertext*, std::uint8_t*, std::size_t) {
  throw std::logic_error("not implemented");
}

DecryptedShare* CKKSEngine::read_decrypted_share(const std::string&) { throw std::logic_error("not implemented"); }

DecryptedShare* CKKSEngine::deserialize_decrypted_share(const std::uint8_t*, std::size_t) {
  throw std::logic_error("not implemented");
}

void CKKSEngine::write_decrypted_share(DecryptedShare*, const std::string&) {
  throw std::logic_error("not implemented");
}

void CKKSEngine::serialize_decrypted_share(DecryptedShare*, std::uint8_t*, std::size_t) {
  throw std::logic_error("not implemented");
}

}  // namespace korvan::fhe
