#pragma once

#include <string>
#include <string_view>

namespace korvan::fhe {

// Every labelled engine operation names itself in words ("Negate Ciphertext",
// "Rotate Unit Ciphertext With Fixed Rotation Key") and every message its
// checks raise begins with that label. These build the two message shapes.

// "<label>: <reason>"; the reason is given without its leading ": ".
std::string label_message(const std::string& label, std::string_view reason);

// The prefix of a message about one of `count` inputs of the type `type_name`:
// "<label>: the input <type> " for a single input, "<label>: the second input
// <type> " (first, second, third, 4th, 5th, ...) for the input at `index` of
// several. A reason such as "should be in NTT form." follows it directly.
std::string input_prefix(const std::string& label, int count, int index, const std::string& type_name);

}  // namespace korvan::fhe
