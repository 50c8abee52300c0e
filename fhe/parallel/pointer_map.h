#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace korvan::fhe {

// Pointer -> int map of a batch's outputs and inputs: open addressing in one
// array, so adding a task allocates nothing once the batches have grown it,
// and clearing touches only the slots in use. nullptr, which marks an empty
// slot, has a slot of its own.
class PointerMap {
 public:
  // The value of `key`, or nullptr.
  int* find(const void* key) {
    if (key == nullptr) return has_null ? &null_value : nullptr;
    if (slots.empty()) return nullptr;
    for (std::size_t i = home(key);; i = (i + 1) & mask()) {
      if (slots[i].key == key) return &slots[i].value;
      if (slots[i].key == nullptr) return nullptr;
    }
  }

  // The value of `key` and true if it was added with `value`, false if it was
  // there already (its value unchanged).
  std::pair<int*, bool> emplace(const void* key, int value) {
    if (key == nullptr) {
      if (has_null) return {&null_value, false};
      has_null = true;
      null_value = value;
      return {&null_value, true};
    }
    if (2 * (used.size() + 1) > slots.size()) grow();
    std::size_t i = home(key);
    for (; slots[i].key != nullptr; i = (i + 1) & mask()) {
      if (slots[i].key == key) return {&slots[i].value, false};
    }
    slots[i] = {key, value};
    used.push_back(i);
    return {&slots[i].value, true};
  }

  // Removes the entries for which pred(key, value) holds.
  template <class Pred>
  void erase_if(Pred pred) {
    std::vector<Slot> kept;
    if (has_null && !pred(nullptr, null_value)) kept.push_back({nullptr, null_value});
    for (const std::size_t i : used) {
      if (!pred(slots[i].key, slots[i].value)) kept.push_back(slots[i]);
    }
    clear();
    for (const Slot& s : kept) emplace(s.key, s.value);
  }

  void clear() {
    for (const std::size_t i : used) slots[i] = {};
    used.clear();
    has_null = false;
  }

  std::size_t size() const { return used.size() + (has_null ? 1 : 0); }

 private:
  struct Slot {
    const void* key = nullptr;
    int value = 0;
  };

  std::size_t mask() const { return slots.size() - 1; }

  // Fibonacci hashing of the address: its low bits are alignment.
  std::size_t home(const void* key) const {
    const auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(key));
    return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> 32) & mask();
  }

  void grow() {
    std::vector<Slot> entries;
    for (const std::size_t i : used) entries.push_back(slots[i]);
    slots.assign(slots.empty() ? 64 : 2 * slots.size(), Slot{});
    used.clear();
    for (const Slot& s : entries) emplace(s.key, s.value);
  }

  std::vector<Slot> slots;
  std::vector<std::size_t> used;
  bool has_null = false;
  int null_value = 0;
};

}  // namespace korvan::fhe
