#pragma once

// Arithmetic shared by the CPU loops and the CUDA kernels is written once, in
// inline functions marked KORVAN_HD: host-and-device under nvcc, plain inline
// under a host compiler.
#if defined(__CUDACC__)
#define KORVAN_HD __host__ __device__ __forceinline__
#else
#define KORVAN_HD inline
#endif
