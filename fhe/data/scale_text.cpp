#include "fhe/data/scale_text.h"

#include <locale.h>

#include <cstdio>

namespace korvan::fhe {

namespace {

constexpr int kBufferBytes = 64;

// The classic locale for this thread while it lives, so the radix point is
// "." even when the host program has set another numeric locale.
class ClassicNumericLocale {
 public:
  ClassicNumericLocale() : classic_(newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0))) {
    if (classic_ != static_cast<locale_t>(0)) saved_ = uselocale(classic_);
  }
  ~ClassicNumericLocale() {
    if (classic_ == static_cast<locale_t>(0)) return;
    uselocale(saved_);
    freelocale(classic_);
  }
  ClassicNumericLocale(const ClassicNumericLocale&) = delete;
  ClassicNumericLocale& operator=(const ClassicNumericLocale&) = delete;

 private:
  locale_t classic_;
  locale_t saved_ = static_cast<locale_t>(0);
};

}  // namespace

std::string scale_to_text(long double scale) {
  char buffer[kBufferBytes];
  int n;
  {
    ClassicNumericLocale classic;
    n = std::snprintf(buffer, sizeof buffer, "%.19La", scale);
  }
  // The longest text, a negative number with a five-digit exponent, is 31
  // characters, so the buffer never truncates.
  if (n < 0) n = 0;
  if (n >= kBufferBytes) n = kBufferBytes - 1;
  return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace korvan::fhe
