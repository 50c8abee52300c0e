#pragma once

#include <utility>

#include "fhe/cuda/cuda_error.h"

namespace korvan::fhe {

// Runs `work` with device_id current for the calling thread and restores the
// caller's device afterwards, also when the work throws. The device is switched, both ways, only when it
// differs. Meant for synchronous work on memory that belongs to a device id.
template <class Work>
void run_on_device(int device_id, Work&& work) {
  const int saved = cuda_get_device();
  if (saved == device_id) {
    std::forward<Work>(work)();
    return;
  }
  cuda_set_device(device_id);
  try {
    std::forward<Work>(work)();
  } catch (...) {
    // The caller's device comes back on failure too; the first error is the one reported.
    try {
      cuda_set_device(saved);
    } catch (...) {
    }
    throw;
  }
  cuda_set_device(saved);
}

}  // namespace korvan::fhe
