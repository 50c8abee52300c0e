#pragma once

#include <string>

namespace korvan::fhe {

// A copy with every byte lower-cased by the C locale's tolower.
std::string to_lower_copy(const std::string& text);

// For messages about one of several inputs: `text` alone when there is one
// input, else `text` + " first" / " second" / " third" / " 4th" ... for the
// input at `index`. Throws std::invalid_argument for a count below 1.
std::string append_ordinal(const std::string& text, int count, int index);

}  // namespace korvan::fhe
