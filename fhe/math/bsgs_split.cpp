#include "fhe/math/bsgs_split.h"

#include <bit>
#include <stdexcept>

namespace korvan::fhe {

std::int64_t bsgs_split(std::int32_t n, std::int8_t bias) {
  std::int32_t exponent = bias;
  if (n > 0) exponent += (std::bit_width(static_cast<std::uint32_t>(n)) - 1) / 2 + 1;
  // Keeps the shift defined and the baby count a positive 32-bit value.
  if (exponent < 0 || exponent > 30) throw std::invalid_argument("bsgs_split: the baby count is out of range.");
  const std::int64_t baby = std::int64_t{1} << exponent;
  const std::int64_t giant = (std::int64_t{n} + 1) / baby;  // n + 1 may exceed int32
  return giant * (std::int64_t{1} << 32) + baby;
}

}  // namespace korvan::fhe
