#include "fhe/data/residency_rollback.h"

#include <stdexcept>

#include "fhe/ckks/permutation_parameters.h"
#include "fhe/cuda/cuda_error.h"

namespace korvan::fhe {

ResidencyRollback::~ResidencyRollback() {
  for (auto step = steps.rbegin(); step != steps.rend(); ++step) step->undo(step->part);
}

void ResidencyRollback::record(void* part, void (*undo)(void*) noexcept) {
  try {
    steps.push_back({part, undo});
  } catch (...) {
    undo(part);
    throw;
  }
}

void ResidencyRollback::release_table(void* table) noexcept {
  static_cast<PermutationParameters*>(table)->release_device_copy();
}

void ResidencyRollback::upload_to_device(PermutationParameters& table, int device_id) {
  const PermutationDeviceCopy& copy = table.get_device_copy();
  if (copy.on_device && copy.device_id == device_id) return;
  if (copy.has_copy()) throw std::runtime_error("Already allocated on device");
  const int saved = cuda_get_device();
  try {
    table.upload_to_device(device_id);
  } catch (...) {
    // A failed upload can leave the table marked as copied, part of the copy
    // made and the device switched: take the copy back and the caller's
    // device with it. A failing switch must not hide the first error.
    table.release_device_copy();
    try {
      cuda_set_device(saved);
    } catch (...) {
    }
    throw;
  }
  record(&table, &release_table);
}

}  // namespace korvan::fhe
