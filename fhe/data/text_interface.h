#pragma once

#include <string>

#include "fhe/data/data_interface.h"

namespace korvan::fhe {

// A unit text or a sequence of them, read alike by the engine. The base is
// virtual so that a unit text, which is also a Data, has one DataInterface.
class TextInterface : public virtual DataInterface {
 public:
  virtual ~TextInterface() = default;

  virtual long double get_scale() const = 0;
  // Names the object in the messages of input checks.
  virtual std::string get_type_name() const = 0;
  virtual long get_unit_count() const = 0;
};

}  // namespace korvan::fhe
