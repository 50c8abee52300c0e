#pragma once

#include <utility>
#include <vector>

namespace korvan::fhe {

// A square matrix held as one row-major vector of its n x n entries: entry
// (r, s) at r * n + s, the form the matrix-vector plans take.
template <class T>
class RowMajorMatrix {
 public:
  explicit RowMajorMatrix(std::vector<T> entries) : entries(std::move(entries)) {}

  const std::vector<T>& get_entries() const { return entries; }

 private:
  std::vector<T> entries;
};

}  // namespace korvan::fhe
