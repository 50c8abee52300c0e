#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace korvan::fhe {

class UnitPlaintext;

// One stage of a baby-step giant-step matrix-vector product, prepared: the
// level the diagonals are encoded at, the b baby and g giant rotation amounts
// (the first baby amount 0), the giant indices grouped by equal amount (in
// order of first appearance), and the encoded diagonal of every (giant,
// baby) pair that has one. Owns its diagonal plaintexts. Not copyable.
class LinearTransformPlan {
 public:
  // (amount, giant indices with that amount)
  using GiantGroup = std::pair<int, std::vector<int>>;
  // giant index -> baby index -> diagonal
  using Diagonals = std::map<int, std::map<int, UnitPlaintext*>>;

  // Takes the diagonals over; `diagonals` is left empty.
  LinearTransformPlan(int level, int baby_step_count, int giant_step_count, std::vector<int> baby_deltas,
                      std::vector<int> giant_deltas, std::vector<GiantGroup> giant_groups, Diagonals&& diagonals);
  ~LinearTransformPlan();

  LinearTransformPlan(const LinearTransformPlan&) = delete;
  LinearTransformPlan& operator=(const LinearTransformPlan&) = delete;

  // Takes the diagonal over, deleting one the pair had. Should the map not
  // grow, the diagonal is deleted and the error goes on.
  void set_diagonal(int giant, int baby, UnitPlaintext* diagonal);
  // The diagonal of the pair, or null.
  UnitPlaintext* get_diagonal(int giant, int baby) const;

  int get_level() const { return level; }
  int get_baby_step_count() const { return baby_step_count; }
  int get_giant_step_count() const { return giant_step_count; }
  const std::vector<int>& get_baby_deltas() const { return baby_deltas; }
  const std::vector<int>& get_giant_deltas() const { return giant_deltas; }
  const std::vector<GiantGroup>& get_giant_groups() const { return giant_groups; }
  const Diagonals& get_diagonals() const { return diagonals; }

  // Every diagonal's, giant index ascending, then baby index ascending.
  // Allocation and upload are all or nothing.
  void allocate_on_device(int device_id);
  void free_on_device();
  void copy_to_device(int device_id);
  void copy_to_host();
  // True when every diagonal has device copies (so also without diagonals).
  bool is_allocated_on_device() const;

  // 136 + the capacities in bytes of both delta vectors + per group 32 and 4
  // per index + per giant entry 56 and, per diagonal, 16 and its nbytes.
  std::uint64_t nbytes() const;

 private:
  std::int32_t level;
  std::int32_t baby_step_count;
  std::int32_t giant_step_count;
  std::vector<int> baby_deltas;
  std::vector<int> giant_deltas;
  std::vector<GiantGroup> giant_groups;
  Diagonals diagonals;
};

}  // namespace korvan::fhe
