#pragma once

#include <string>

namespace korvan::fhe {

// The text a unit plaintext or ciphertext carries its scale as: hexadecimal
// floating point of the 80-bit long double with 19 digits after the point
// ("%.19La"), radix point ".", whatever the process locale. 2^40 gives
// "0x8.0000000000000000000p+37". Its length sizes the unit's extras.
std::string scale_to_text(long double scale);

}  // namespace korvan::fhe
