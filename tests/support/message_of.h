#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace korvan::fhe::testing {

// The message of the exception `call` throws, which must be of type E. Any
// other outcome comes back as a text no expected message equals.
template <class E = std::runtime_error, class Call>
std::string message_of(Call&& call) {
  try {
    call();
  } catch (const E& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("wrong exception type: ") + e.what();
  }
  return "no exception";
}

}  // namespace korvan::fhe::testing
