#pragma once

#include <cuda_runtime_api.h>

#include <utility>

namespace korvan::fhe {

// A failed runtime call throws std::runtime_error "CUDA Error: " + the
// runtime's text for that status; the sticky last error is cleared first.
void check_cuda_error(cudaError_t status);

// Checks the runtime's last error, as set by a kernel launch.
void check_last_cuda_error();

// The calling thread's current device (per-thread runtime state).
void cuda_set_device(int device_id);
int cuda_get_device();

// Runs a device release from a destructor. A destructor can neither report nor
// undo a failed release, so a CUDA error there ends the process.
template <class Release>
void release_or_terminate(Release&& release) noexcept {
  std::forward<Release>(release)();  // an escaping exception calls std::terminate
}

}  // namespace korvan::fhe
