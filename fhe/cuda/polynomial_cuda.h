#pragma once

#include <cstdint>
#include <vector>

#include "fhe/cuda/cuda_device_context.h"
#include "fhe/math/polynomial.h"

namespace korvan::fhe {

// An RNS polynomial in device memory: its m limbs lie in one device block of
// m*N words (limb i at word i*N), and their addresses are kept twice, on the
// host in `limbs` for launches that take one limb, and in a device table for
// kernels that walk all limbs. The block and the table belong to the
// polynomial once it is built; until then the block is the caller's.
class PolynomialCUDA : public Polynomial {
 public:
  // Stream-ordered on `context`: the caller allocated the block with
  // context->allocate<long>(m*N); the table is allocated and uploaded on the
  // same stream, and freed there on destruction.
  PolynomialCUDA(std::vector<long*> limb_addresses, std::uint16_t flags, int backend_index, int coefficient_count,
                 CudaDeviceContext* context);
  // Synchronous on `device_id`, which the caller has made current and on
  // which it allocated the block with cuda_malloc<long>(m*N).
  PolynomialCUDA(std::vector<long*> limb_addresses, std::uint16_t flags, int backend_index, int coefficient_count,
                 int device_id);
  // Releases the block and the table where they were made; a CUDA error here
  // ends the process. Secret limbs (clear_on_release) are set to zero first,
  // with one memset on the context's stream or on the device, so no freed
  // device memory keeps key material for the next allocation.
  ~PolynomialCUDA() override;

  // Device address of table entry i.
  long** get_device_limbs(int i) const override;

  // The context the memory was allocated on, or null for device-id memory.
  CudaDeviceContext* get_context() const { return context; }
  // The device of device-id memory; 0 for context memory.
  int get_device_id() const { return device_id; }

 private:
  CudaDeviceContext* context;
  int device_id;
  long** device_limbs;
};

}  // namespace korvan::fhe
