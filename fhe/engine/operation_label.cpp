/*
 * Builds the label-first message texts that engine checks raise: label and reason joined by ": ",
 * or label, ordinal and input type.
 */
#include "fhe/engine/operation_label.h"

#include "fhe/ckks/text_utilities.h"

namespace korvan::fhe {

std::string label_message(const std::string& label, std::string_view reason) {
  // Works on a copy, so the caller's label is left unchanged.
  std::string message = label;
  message += ": ";
  message += reason;
  return message;
}

std::string input_prefix(const std::string& label, int count, int index, const std::string& type_name) {
  return append_ordinal(label + ": the", count, index) + " input " + type_name + " ";
}

}  // namespace korvan::fhe
