/*
 * Both copies walk the limbs one at a time: read the limb's device address back from its table
 * entry, then queue one n-word copy for it on the same stream.
 */
#include "fhe/cuda/limb_copies.h"

#include <cstddef>

#include "fhe/cuda/device_memory.h"

namespace korvan::fhe {

void copy_limbs_on_device(long** source_entries, long** destination_entries, int limb_count, int n, cudaStream_t* s) {
  for (int i = 0; i < limb_count; ++i) {
    long* source = nullptr;
    long* destination = nullptr;
    cuda_memcpy_to_host_async<long*>(s, source_entries + i, &source, 1);
    cuda_memcpy_to_host_async<long*>(s, destination_entries + i, &destination, 1);
    cuda_memcpy_on_device_async<long>(s, source, destination, n);
  }
}

void copy_host_rows_to_limbs(const long* source, long** destination_entries, int limb_count, int n, cudaStream_t* s) {
  for (int i = 0; i < limb_count; ++i) {
    long* destination = nullptr;
    cuda_memcpy_to_host_async<long*>(s, destination_entries + i, &destination, 1);
    // Host row i starts at word i*n; the ptrdiff_t cast keeps that product from overflowing int,
    // as with i = 40000 and n = 65536, which gives 2621440000.
    cuda_memcpy_to_device_async<long>(s, source + static_cast<std::ptrdiff_t>(i) * n, destination, n);
  }
}

}  // namespace korvan::fhe
