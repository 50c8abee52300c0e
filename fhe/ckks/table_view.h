/*
 * TableView is a two-word handle: a pointer to a CKKSTables and the host-or-device flag. Each
 * table getter forwards to the CKKSTables method of the same name and adds that flag, so one
 * operation reads every table from the same side. The view owns no table, so the CKKSTables must
 * outlive every copy of it.
 */
#pragma once

// The tables as one operation reads them: host or device copies, chosen once
// from the engine's mode instead of at every lookup.

#include <complex>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "fhe/ckks/ckks_tables.h"

namespace korvan::fhe {

class TableView {
 public:
  // Only the address is kept, so a temporary CKKSTables passed here would leave the view dangling.
  TableView(const CKKSTables& tables, bool device) : tables(&tables), device(device) {}

  bool on_device() const { return device; }

  const std::uint64_t* get_inverse_slot_permutation() const { return tables->get_inverse_slot_permutation(device); }
  const std::uint64_t* get_slot_permutation() const { return tables->get_slot_permutation(device); }
  const std::complex<double>* get_forward_fft_roots() const { return tables->get_forward_fft_roots(device); }
  const std::complex<double>* get_inverse_fft_roots() const { return tables->get_inverse_fft_roots(device); }

  // The flag is inserted between index and offset in the forwarded call; offset defaults to 0
  // here, just as in every other per-index getter below.
  const std::uint64_t* get_moduli(int index, int offset = 0) const { return tables->get_moduli(index, device, offset); }
  const std::uint64_t* get_montgomery_inverses(int index, int offset = 0) const {
    return tables->get_montgomery_inverses(index, device, offset);
  }
  const std::uint64_t* get_twice_moduli(int index, int offset = 0) const {
    return tables->get_twice_moduli(index, device, offset);
  }
  const std::uint64_t* get_half_moduli(int index, int offset = 0) const {
    return tables->get_half_moduli(index, device, offset);
  }
  const std::int64_t* get_montgomery_squares(int index, int offset = 0) const {
    return tables->get_montgomery_squares(index, device, offset);
  }
  const std::int64_t* get_inverse_degree_factors(int index, int offset = 0) const {
    return tables->get_inverse_degree_factors(index, device, offset);
  }
  const std::int64_t* get_forward_twiddles(int index, int offset = 0) const {
    return tables->get_forward_twiddles(index, device, offset);
  }
  const std::int64_t* get_inverse_twiddles(int index, int offset = 0) const {
    return tables->get_inverse_twiddles(index, device, offset);
  }
  const std::int64_t* get_special_product_residues(int position) const {
    return tables->get_special_product_residues(position, device);
  }
  const std::int64_t* get_rescale_prime_inverses(int index) const {
    return tables->get_rescale_prime_inverses(index, device);
  }
  // The vector is built anew on each call and returned by value; the pointers in it point into the
  // tables.
  std::vector<const std::int64_t*> make_mod_down_list(int position) const {
    return tables->make_mod_down_list(position, device);
  }
  const std::int64_t* get_encoding_scale_residues(int level) const {
    return tables->get_encoding_scale_residues(level, device);
  }

 private:
  // Not owned and never null once constructed.
  const CKKSTables* tables;
  bool device;
};

// Passing a view by value copies only the pointer and the flag; adding a member with a non-trivial
// copy would stop the build here.
static_assert(std::is_trivially_copyable_v<TableView>);

}  // namespace korvan::fhe
