#pragma once

#include <cuda_runtime_api.h>

namespace korvan::fhe {

// Limb-wise copies between device polynomials, stream-ordered on the stream
// in the cell s. The tables are device limb-pointer tables, passed already
// advanced to the first limb wanted. Each limb's address is read back from
// its table entry into pageable host memory, which completes (with the work
// queued before it) before the call returns; the cost therefore grows with
// the limb count. A limb count of 0 or less makes no runtime call; a failure
// at limb i leaves limbs 0 .. i-1 copied or queued.

// Copies limb_count limbs of n words from the limbs of source_entries to
// those of destination_entries.
void copy_limbs_on_device(long** source_entries, long** destination_entries, int limb_count, int n, cudaStream_t* s);

// Copies rows of n words from the host array, row i into the limb of
// destination entry i.
void copy_host_rows_to_limbs(const long* source, long** destination_entries, int limb_count, int n, cudaStream_t* s);

}  // namespace korvan::fhe
