#pragma once

#include <cstdint>

namespace korvan::fhe {

// How an engine runs its primitives; fixed for the engine's life.
enum class EngineMode : std::int32_t {
  kCpu = 1,       // "cpu": at once, on the calling thread
  kParallel = 2,  // "parallel": jobs run by thread_count worker threads
  kGpu = 3,       // "gpu": kernels on one CUDA device, thread_count threads per block
};

}  // namespace korvan::fhe
