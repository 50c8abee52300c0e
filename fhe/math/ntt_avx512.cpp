// The AVX-512 path of the limb transforms: eight butterflies per vector. Its
// code runs only after the CPU check in ntt_kernels. The element-wise limb
// kernels share its lanes.
#include "fhe/math/limb_kernel_paths.h"
#include "fhe/math/ntt_paths.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include "fhe/math/avx512_intrinsics.h"

#define KORVAN_LANES_TARGET "avx512f,avx512dq"
#include "fhe/math/lanes_avx512.h"
#include "fhe/math/limb_lanes.h"
#include "fhe/math/ntt_lanes.h"

namespace korvan::fhe {

const NTTKernels* avx512_ntt_kernels() { return &kLaneKernels<Lanes512>; }

const LimbKernels* avx512_limb_kernels() { return &kLaneLimbKernels<Lanes512>; }

}  // namespace korvan::fhe

#else

namespace korvan::fhe {
const NTTKernels* avx512_ntt_kernels() { return nullptr; }
const LimbKernels* avx512_limb_kernels() { return nullptr; }
}  // namespace korvan::fhe

#endif
