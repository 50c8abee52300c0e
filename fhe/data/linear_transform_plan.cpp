/*
 * Manages a prepared baby-step giant-step stage: it owns the diagonal plaintexts in a
 * giant-then-baby map, moves them to and from a device one by one, and estimates the memory they
 * use. Allocation and upload go through ResidencyRollback, and commit() is reached only after
 * every diagonal has succeeded; freeing and download run without a rollback. set_diagonal replaces
 * diagonals in place, and the destructor deletes every diagonal still in the map.
 */
#include "fhe/data/linear_transform_plan.h"

#include "fhe/data/residency_rollback.h"
#include "fhe/data/unit_plaintext.h"

namespace korvan::fhe {

namespace {

constexpr std::uint64_t kObjectBytes = 136;
constexpr std::uint64_t kGroupBytes = 32;
constexpr std::uint64_t kGiantEntryBytes = 56;
constexpr std::uint64_t kDiagonalEntryBytes = 16;

template <class T>
std::uint64_t capacity_bytes(const std::vector<T>& v) {
  // Capacity is used rather than size, so reserved but unused space counts; for example, three
  // ints in a vector with capacity 4 count as 16 bytes with a 4-byte int.
  return static_cast<std::uint64_t>(v.capacity()) * sizeof(T);
}

// Every diagonal in order, giant index ascending, then baby index ascending.
template <class Diagonals, class Visit>
void for_each_diagonal(Diagonals& diagonals, Visit&& visit) {
  for (auto& [giant, row] : diagonals) {
    for (auto& [baby, diagonal] : row) visit(*diagonal);
  }
}

}  // namespace

LinearTransformPlan::LinearTransformPlan(int level, int baby_step_count, int giant_step_count,
                                         std::vector<int> baby_deltas, std::vector<int> giant_deltas,
                                         std::vector<GiantGroup> giant_groups, Diagonals&& diagonals)
    : level(level),
      baby_step_count(baby_step_count),
      giant_step_count(giant_step_count),
      baby_deltas(std::move(baby_deltas)),
      giant_deltas(std::move(giant_deltas)),
      giant_groups(std::move(giant_groups)),
      diagonals(std::move(diagonals)) {}

LinearTransformPlan::~LinearTransformPlan() {
  for (auto& [giant, row] : diagonals) {
    for (auto& [baby, diagonal] : row) delete diagonal;
  }
}

void LinearTransformPlan::set_diagonal(int giant, int baby, UnitPlaintext* diagonal) {
  UnitPlaintext** slot = nullptr;
  try {
    // operator[] inserts an empty row or a null slot for a new pair; if that insertion throws, the
    // incoming diagonal would otherwise be owned by nobody.
    slot = &diagonals[giant][baby];
  } catch (...) {
    delete diagonal;
    throw;
  }
  // Setting the pointer that a pair already holds keeps it alive instead of deleting it and then
  // storing a dangling pointer.
  if (*slot != diagonal) delete *slot;
  *slot = diagonal;
}

UnitPlaintext* LinearTransformPlan::get_diagonal(int giant, int baby) const {
  // find is used rather than operator[], so a lookup never adds empty rows to the map.
  const auto row = diagonals.find(giant);
  if (row == diagonals.end()) return nullptr;
  const auto entry = row->second.find(baby);
  return entry == row->second.end() ? nullptr : entry->second;
}

void LinearTransformPlan::allocate_on_device(int device_id) {
  // If a diagonal throws, commit is never reached and the rollback undoes the copies this loop
  // made.
  ResidencyRollback rollback;
  for_each_diagonal(diagonals, [&](UnitPlaintext& diagonal) { rollback.allocate_on_device(diagonal, device_id); });
  rollback.commit();
}

void LinearTransformPlan::free_on_device() {
  for_each_diagonal(diagonals, [](UnitPlaintext& diagonal) { diagonal.free_on_device(); });
}

void LinearTransformPlan::copy_to_device(int device_id) {
  ResidencyRollback rollback;
  for_each_diagonal(diagonals, [&](UnitPlaintext& diagonal) { rollback.copy_to_device(diagonal, device_id); });
  rollback.commit();
}

void LinearTransformPlan::copy_to_host() {
  for_each_diagonal(diagonals, [](UnitPlaintext& diagonal) { diagonal.copy_to_host(); });
}

bool LinearTransformPlan::is_allocated_on_device() const {
  for (const auto& [giant, row] : diagonals) {
    for (const auto& [baby, diagonal] : row) {
      if (!diagonal->is_allocated_on_device()) return false;
    }
  }
  return true;
}

std::uint64_t LinearTransformPlan::nbytes() const {
  // Example: with delta capacities of 4 and 2, one group of 2 indices, and one giant entry holding
  // one diagonal of N bytes, the total is 136 + 16 + 8 + 32 + 8 + 56 + 16 + N = 272 + N, with a
  // 4-byte int.
  std::uint64_t total = kObjectBytes + capacity_bytes(baby_deltas) + capacity_bytes(giant_deltas);
  for (const GiantGroup& group : giant_groups) total += kGroupBytes + sizeof(int) * group.second.size();
  for (const auto& [giant, row] : diagonals) {
    total += kGiantEntryBytes;
    for (const auto& [baby, diagonal] : row) total += kDiagonalEntryBytes + diagonal->nbytes();
  }
  return total;
}

}  // namespace korvan::fhe
