#pragma once

// The road through fhe/math: primes and word arithmetic (ntt_primes.h, montgomery.h) -> one-limb kernels
// (limb_kernels.h, ntt.h, encoding_kernels.h) -> the polynomials here -> serial_executor.h, which runs them.

#include <cstdint>
#include <vector>

#include "fhe/math/polynomial_base.h"

namespace korvan::fhe {

// An RNS polynomial on the host: one separate array of N words per limb, so a
// limb can be handed to a kernel as one contiguous row.
class Polynomial : public PolynomialBase<long> {
 public:
  // m limbs of N uninitialised words; m = 0 gives a polynomial without limbs.
  // The limbs come from the thread's limb cache (limb_cache.h).
  Polynomial(int limb_count, std::uint16_t flags, int backend_index, int coefficient_count);
  // Gives its limbs to the thread's limb cache; a device subclass has emptied
  // `limbs` before this runs.
  ~Polynomial() override;

  // 56 + 8*m*N.
  std::uint64_t nbytes() const override;

  // Secret words (a secret key, a draw of the secret or of noise): set to
  // zero before the memory goes back to the limb cache or the device.
  void clear_on_release() { secret = true; }
  bool is_cleared_on_release() const { return secret; }
  // Its secret words are zero already (cleared where the work ran): the
  // release has nothing left to clear.
  void mark_cleared() { secret = false; }

 protected:
  // Limb addresses allocated elsewhere: the subclass releases them itself, or
  // they are new long[N] arrays, released as the polynomial's own.
  Polynomial(std::vector<long*> limbs, std::uint16_t flags, int backend_index, int coefficient_count);

  bool secret = false;
};

}  // namespace korvan::fhe
