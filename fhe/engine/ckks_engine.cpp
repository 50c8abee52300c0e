// The engine object: construction, queries, device preparation and the
// temporaries of the running operation.

#include "fhe/engine/ckks_engine.h"

#include <utility>

#include "fhe/ckks/ckks_engine_core.h"
#include "fhe/data/conjugation_key.h"
#include "fhe/data/fixed_rotation_key.h"
#include "fhe/data/public_key.h"
#include "fhe/data/relinearization_key.h"
#include "fhe/data/rotation_key.h"

namespace korvan::fhe {

CKKSEngine::CKKSEngine(const CKKSConfig& config)
    : InputChecks(config),
      parallel(config.mode == EngineMode::kParallel),
      gpu(config.mode == EngineMode::kGpu),
      core(std::make_unique<CKKSEngineCore>(config)) {
  attach_tables(core->get_tables());
}

// Members go in reverse order: the core first, then the temporaries (left
// only by an operation that failed), then the parameter record.
CKKSEngine::~CKKSEngine() = default;

int CKKSEngine::get_slot_count() const { return core->get_slot_count(); }

int CKKSEngine::get_max_level() const { return parameters.get_max_level(); }

std::string CKKSEngine::get_device_name() const {
  if (gpu) return "gpu";
  if (parallel) return "parallel";
  return "cpu";
}

int CKKSEngine::get_default_key_level() const { return parameters.get_default_key_level(); }

int CKKSEngine::normalize_rotation_delta(int delta, bool use_slot_count) const {
  const int m = use_slot_count ? core->get_slot_count() : core->get_coeff_count() / 2;
  // % keeps the dividend's sign; m is at most 2^16, so m + (delta % m) fits.
  return (m + delta % m) % m;
}

namespace {

// An input where this engine reads it: on its device in "gpu" mode, else on
// the host, where a "gpu" engine may have left its words only on a device.
// Each call does nothing in the other modes.
void prepare_input(CKKSEngineCore& core, CudaData& input) {
  core.ensure_on_device(input);
  core.ensure_on_host(input);
}

template <class T>
void prepare_each(CKKSEngineCore& core, const std::vector<T*>& objects) {
  for (T* object : objects) prepare_input(core, *object);
}

}  // namespace

void CKKSEngine::prepare_inputs(std::initializer_list<CudaData*> inputs) {
  for (CudaData* input : inputs) prepare_input(*core, *input);
}

void CKKSEngine::prepare_public_key_b_vector(const std::vector<PublicKeyB*>& keys) { prepare_each(*core, keys); }

void CKKSEngine::prepare_conjugation_key_vector(const std::vector<ConjugationKey*>& keys) {
  prepare_each(*core, keys);
}

void CKKSEngine::prepare_relinearization_key_vector(const std::vector<RelinearizationKey*>& keys) {
  prepare_each(*core, keys);
}

void CKKSEngine::prepare_rotation_key_vector(const std::vector<RotationKey*>& keys) { prepare_each(*core, keys); }

void CKKSEngine::prepare_fixed_rotation_key_vector(const std::vector<FixedRotationKey*>& keys) {
  prepare_each(*core, keys);
}

void CKKSEngine::prepare_unit_decrypted_share_vector(const std::vector<UnitDecryptedShare*>& shares) {
  prepare_each(*core, shares);
}

void CKKSEngine::prepare_decrypted_share_vector(const std::vector<DecryptedShare*>& shares) {
  prepare_each(*core, shares);
}

void CKKSEngine::prepare_unit_ciphertext_vector(const std::vector<UnitCiphertext*>& ciphertexts) {
  prepare_each(*core, ciphertexts);
}

void CKKSEngine::prepare_ciphertext_vector(const std::vector<Ciphertext*>& ciphertexts) {
  prepare_each(*core, ciphertexts);
}

void CKKSEngine::record_unit_temporary(Data* unit) {
  std::unique_ptr<Data> owned(unit);
  unit_temporaries.push_back(std::move(owned));
}

void CKKSEngine::record_text_temporary(TextInterface* text) {
  std::unique_ptr<TextInterface> owned(text);
  text_temporaries.push_back(std::move(owned));
}

void CKKSEngine::release_temporaries() { release_temporaries_from(0, 0); }

void CKKSEngine::release_temporaries_from(std::size_t first_unit, std::size_t first_text) {
  for (std::size_t i = first_unit; i < unit_temporaries.size(); ++i) unit_temporaries[i].reset();
  if (first_unit < unit_temporaries.size()) unit_temporaries.resize(first_unit);
  for (std::size_t i = first_text; i < text_temporaries.size(); ++i) text_temporaries[i].reset();
  if (first_text < text_temporaries.size()) text_temporaries.resize(first_text);
}

}  // namespace korvan::fhe
