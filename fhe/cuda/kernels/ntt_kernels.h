#pragma once

#include <cuda_runtime_api.h>

#include <cstdint>

namespace korvan::fhe {

// Launchers of the number-theoretic transforms: one launch per butterfly
// stage, grid (count, grid_size_multiplier) so that several blocks share a
// limb, threads_per_block threads, no shared memory, the stream read from its
// cell. Operands are device limb-pointer tables; the per-limb tables (bound
// 2q, q, qinv) start at the job's first limb and twiddles hold N - 1 words per
// limb, one limb after another. The first stage reads in and writes out, the
// later ones work in place on out, so in may equal out. A failed launch
// throws "CUDA Error: ..." before the next stage is queued. log_n <= 0
// launches nothing. Values stay in [0, 2q).

// Forward transform (Cooley-Tukey, natural order in, bit-reversed out), the
// device form of ntt_cpu: stage s has half span N / 2^(s+1) and reads the
// twiddles advanced by 2^s - 1.
void launch_ntt_cuda_kernel(long** in, long** out, const std::uint64_t* twiddles, const std::uint64_t* bound,
                            const std::uint64_t* q, const std::uint64_t* qinv, int count, int n, int log_n,
                            int threads_per_block, int grid_size_multiplier, cudaStream_t* stream);
// Inverse transform (Gentleman-Sande, bit-reversed in, natural out, factor N
// left in), the device form of intt_cpu: stage i has half span 2^i and reads
// the twiddles advanced by N - N / 2^i.
void launch_intt_cuda_kernel(long** in, long** out, const std::uint64_t* twiddles, const std::uint64_t* bound,
                             const std::uint64_t* q, const std::uint64_t* qinv, int count, int n, int log_n,
                             int threads_per_block, int grid_size_multiplier, cudaStream_t* stream);

// Two-dimensional split of the transform, which no job uses. Limb l's twiddles
// start at l * twiddle_stride words.

// log2(width) stages over all n / 2 butterflies of a limb, the twiddle of
// group g taken at g AND (width - 1): forward with half spans width/2, ..., 1
// and twiddles advanced by 2^j - 1; inverse with half spans 1, ..., width/2 and
// twiddles advanced by width - width / 2^i.
void launch_width_ntt_cuda_kernel(long** in, long** out, const std::uint64_t* twiddles, const std::uint64_t* bound,
                                  const std::uint64_t* q, const std::uint64_t* qinv, int count, int n, int width,
                                  int twiddle_stride, int threads_per_block, int grid_size_multiplier,
                                  cudaStream_t* stream);
void launch_width_intt_cuda_kernel(long** in, long** out, const std::uint64_t* twiddles, const std::uint64_t* bound,
                                   const std::uint64_t* q, const std::uint64_t* qinv, int count, int n, int width,
                                   int twiddle_stride, int threads_per_block, int grid_size_multiplier,
                                   cudaStream_t* stream);

// Grid = count blocks: out[l][i] = in[l][i] * w * R^-1 for i < width * a * c,
// w = table[l * width + (i AND (width - 1))] of table0 when i AND (width * a / 2)
// is 0, of table1 otherwise.
void launch_mont_mult_complex_kernel(long** in, long** out, const std::uint64_t* table0, const std::uint64_t* table1,
                                     const std::uint64_t* q, const std::uint64_t* qinv, int a, int width, int c,
                                     int count, int threads_per_block, cudaStream_t* stream);

// The height pass: the twist by mont_mult_complex_kernel (first in the
// forward pass, last in the inverse), and log2(width) stages whose butterfly
// at position k of its group takes the twiddle at k: forward with half spans
// 1, ..., width/2 and the inverse (Gentleman-Sande) butterfly, inverse with
// half spans width/2, ..., 1 and the forward butterfly; the stage of half span
// h = 2^i reads the twiddles advanced by width - width / 2^i.
void launch_height_ntt_cuda_kernel(long** in, long** out, const std::uint64_t* twiddles, const std::uint64_t* table0,
                                   const std::uint64_t* table1, const std::uint64_t* bound, const std::uint64_t* q,
                                   const std::uint64_t* qinv, int count, int n, int width, int a, int c,
                                   int twiddle_stride, int threads_per_block, int grid_size_multiplier,
                                   cudaStream_t* stream);
void launch_height_intt_cuda_kernel(long** in, long** out, const std::uint64_t* twiddles, const std::uint64_t* table0,
                                    const std::uint64_t* table1, const std::uint64_t* bound, const std::uint64_t* q,
                                    const std::uint64_t* qinv, int count, int n, int width, int a, int c,
                                    int twiddle_stride, int threads_per_block, int grid_size_multiplier,
                                    cudaStream_t* stream);

}  // namespace korvan::fhe
