#include "fhe/ckks/text_utilities.h"

#include <cctype>
#include <stdexcept>

namespace korvan::fhe {

std::string to_lower_copy(const std::string& text) {
  std::string lower = text;
  // tolower takes the byte as unsigned char; a negative char would be undefined.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

std::string append_ordinal(const std::string& text, int count, int index) {
  if (count < 1) throw std::invalid_argument("Count must be greater than or equal to 1.");
  if (count == 1) return text;
  switch (index) {
    case 0: return text + " first";
    case 1: return text + " second";
    case 2: return text + " third";
    // Every later position is the number and "th", whatever its last digit.
    default: return text + " " + std::to_string(static_cast<long long>(index) + 1) + "th";
  }
}

}  // namespace korvan::fhe
