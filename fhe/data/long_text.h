#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "fhe/data/cuda_data.h"
#include "fhe/data/residency_rollback.h"
#include "fhe/data/text_interface.h"
#include "fhe/data/unit_ciphertext.h"
#include "fhe/data/unit_decrypted_share.h"
#include "fhe/data/unit_plaintext.h"

namespace korvan::fhe {

// A vector longer than one unit holds: its unit texts in order, all of one kind
// and made by one engine or read from one container. It answers DataInterface
// and the scale with its first unit's words and carries the device operations
// to every unit, so engine code can treat it like one text.
//
// Holds at least one unit (the getters read unit 0) and owns its units; a unit
// belongs to one long text. Not copyable.
template <class U>
class LongText : public CudaData, public TextInterface {
  static_assert(std::is_same_v<U, UnitPlaintext> || std::is_same_v<U, UnitCiphertext> ||
                std::is_same_v<U, UnitDecryptedShare>);

 public:
  // Takes the units over. Throws std::invalid_argument without units, before
  // taking anything.
  explicit LongText(const std::vector<U*>& units) : units(checked(units)) {}
  LongText(std::initializer_list<U*> units) : LongText(std::vector<U*>(units)) {}

  LongText(const LongText&) = delete;
  LongText& operator=(const LongText&) = delete;

  ~LongText() override {
    for (U* unit : units) delete unit;
  }

  // Unit by unit, in order; a failing unit stops the loop. Allocation and
  // upload are all or nothing: the units given copies before a failure lose
  // them again.
  void allocate_on_device(int device_id) override {
    ResidencyRollback rollback;
    for (U* unit : units) rollback.allocate_on_device(*unit, device_id);
    rollback.commit();
  }
  void free_on_device() override {
    for (U* unit : units) unit->free_on_device();
  }
  void copy_to_device(int device_id) override {
    ResidencyRollback rollback;
    for (U* unit : units) rollback.copy_to_device(*unit, device_id);
    rollback.commit();
  }
  void copy_to_host() override {
    for (U* unit : units) unit->copy_to_host();
  }
  // True when every unit has device copies.
  bool is_allocated_on_device() const override {
    for (const U* unit : units) {
      if (!unit->is_allocated_on_device()) return false;
    }
    return true;
  }
  int get_device_id() const override { return units[0]->get_device_id(); }

  DataFlags get_flags() const override { return units[0]->get_flags(); }
  std::uint8_t get_scheme_preset() const override { return units[0]->get_scheme_preset(); }
  std::uint8_t get_log_slot_count() const override { return units[0]->get_log_slot_count(); }
  std::uint8_t get_log_coefficient_count() const override { return units[0]->get_log_coefficient_count(); }
  std::uint8_t get_special_prime_count() const override { return units[0]->get_special_prime_count(); }
  std::uint16_t get_backend_index() const override { return units[0]->get_backend_index(); }
  std::uint8_t get_level() const override { return units[0]->get_level(); }
  int get_polynomial_count() const override { return units[0]->get_polynomial_count(); }

  long double get_scale() const override { return units[0]->get_scale(); }
  // "plaintext", "ciphertext" or "decrypted share".
  std::string get_type_name() const override;
  long get_unit_count() const override { return static_cast<long>(units.size()); }

  // Unit i; i is not checked.
  U* get_unit(int i) const { return units[i]; }
  const std::vector<U*>& get_units() const { return units; }

  // 112 + for each unit its nbytes() + 8.
  std::uint64_t nbytes() const {
    std::uint64_t total = kObjectBytes;
    for (const U* unit : units) total += unit->nbytes() + kPointerBytes;
    return total;
  }
  // One 14-byte header for the whole sequence, then per unit its type byte,
  // record and extras: each unit's own container without its header.
  std::uint64_t serialized_nbytes() const {
    std::uint64_t total = kHeaderBytes;
    for (const U* unit : units) total += unit->serialized_nbytes() - kHeaderBytes;
    return total;
  }

 private:
  static constexpr std::uint64_t kObjectBytes = 112;
  static constexpr std::uint64_t kPointerBytes = 8;
  static constexpr std::uint64_t kHeaderBytes = 14;

  static const std::vector<U*>& checked(const std::vector<U*>& units) {
    if (units.empty()) throw std::invalid_argument("A long text needs at least one unit.");
    return units;
  }

  std::vector<U*> units;
};

template <>
inline std::string LongText<UnitPlaintext>::get_type_name() const {
  return "plaintext";
}
template <>
inline std::string LongText<UnitCiphertext>::get_type_name() const {
  return "ciphertext";
}
template <>
inline std::string LongText<UnitDecryptedShare>::get_type_name() const {
  return "decrypted share";
}

extern template class LongText<UnitPlaintext>;
extern template class LongText<UnitCiphertext>;
extern template class LongText<UnitDecryptedShare>;

}  // namespace korvan::fhe
