#pragma once

#include <cuda_runtime_api.h>

#include <cstdint>

namespace korvan::fhe {

// The smallest real device work: out[i] = mont_mul(a[i], b[i]) over n words
// of one prime, with the same mont_mul the CPU kernels use. It proves that
// the device code is built into the library and that a device runs it.
// a, b in [0, 2q) -> out in [0, 2q). All three arrays are device memory.
void launch_device_probe_kernel(const long* a, const long* b, long* out, std::uint64_t q, std::uint64_t qinv,
                                int n, int threads_per_block, cudaStream_t* stream);

}  // namespace korvan::fhe
