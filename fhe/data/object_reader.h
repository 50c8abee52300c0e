#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "fhe/data/data_type.h"
#include "fhe/data/raw_data.h"
#include "fhe/data/unit_checks.h"

namespace korvan::fhe {

// What the per-class readers share: a read container becomes one object or
// nothing. Units the object does not take (a failed read, or units beyond
// those its class uses) have their polynomials freed when the guard goes.
class RawDataSetGuard {
 public:
  explicit RawDataSetGuard(RawDataSet& set) : set(set) {}
  ~RawDataSetGuard() { set.free_polynomials(); }
  RawDataSetGuard(const RawDataSetGuard&) = delete;
  RawDataSetGuard& operator=(const RawDataSetGuard&) = delete;

 private:
  RawDataSet& set;
};

// Classes of one unit: unit 0, shaped for `unit_class`, passed by `check`.
template <class T, class Convert>
T* read_single_unit_object(RawDataSet set, DataType unit_class, Convert convert, const UnitCheck& check) {
  RawDataSetGuard guard(set);
  check_unit_count(set.units, 1);
  check_unit_shape(set.units[0], unit_class);
  if (check) check(set.units[0]);
  return convert(set.units[0]);
}

// Every unit converted in container order, each held until `assemble` has
// taken them all over.
template <class U, class Convert>
std::vector<std::unique_ptr<U>> convert_units(RawDataSet& set, Convert convert) {
  std::vector<std::unique_ptr<U>> objects;
  objects.reserve(set.units.size());
  for (RawData& unit : set.units) objects.emplace_back(convert(unit));
  return objects;
}

// A new owner of `parts` (built by `assemble` from the plain pointers); the
// parts stay owned here until it exists.
template <class T, class U, class Assemble>
T* take_over(std::vector<std::unique_ptr<U>>& parts, Assemble assemble) {
  std::vector<U*> pointers;
  pointers.reserve(parts.size());
  for (const auto& part : parts) pointers.push_back(part.get());
  T* owner = assemble(pointers);
  for (auto& part : parts) part.release();
  return owner;
}

}  // namespace korvan::fhe
