#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "fhe/ckks/ckks_engine_core.h"
#include "fhe/ckks/digit_cut.h"
#include "fhe/ckks/scoped_release.h"
#include "fhe/data/decomposed_unit_ciphertext.h"
#include "fhe/data/fixed_rotation_key.h"
#include "fhe/data/key_switcher.h"
#include "fhe/data/key_switching_key.h"
#include "fhe/data/unit_ciphertext.h"
#include "fhe/math/checked.h"
#include "fhe/math/polynomial.h"
#include "fhe/math/polynomial_view.h"
#include "fhe/parallel/job_scheduler.h"
#include "fhe/parallel/jobs/key_switch_jobs.h"

namespace korvan::fhe {

namespace {

// The key's polynomial i over the primes of the text's index: its leading
// limbs are skipped (and, in the power-of-two-modulus mode, its borrowed
// primes kept in front).
PolynomialView* key_view(const CKKSEngineCore& core, const KeySwitchingKey* key, int i, int index) {
  // The split view is taken only in the power-of-two mode and only when the index is not its own
  // intt index; every other case reads the plain view.
  const CKKSParameters& parameters = core.get_parameters();
  if (parameters.uses_power_of_two_modulus() && parameters.intt_index(index) != index)
    return core.get_split_view(key, i, index);
  return core.get_view(key, i, index);
}

// (a0, a1) = the digit times the partition's key pair, or += it after the
// first partition. The sums stay lazy in [0, 2q) and the last one comes down
// below q: the same words as reducing after every partition. The key views go
// to `views`.
void accumulate_partition(CKKSEngineCore& core, const Polynomial* digit, const KeySwitchingKey* key,
                          const PartitionDescriptor& d, Polynomial* a0, Polynomial* a1, int index, int limbs,
                          bool first, bool last, RoundTemporaries<PolynomialView>& views) {
  // Slot 0 pairs key polynomial 0 with a0 and slot 1 pairs key polynomial 1 with a1, so one loop
  // body serves both halves of the key pair.
  Polynomial* accumulators[2] = {a0, a1};
  for (int which = 0; which < 2; ++which) {
    // The view stays held in `views`; the callers end that round after each partition.
    const PolynomialView* view = views.hold(key_view(core, key, d.key_polynomial_index(which), index));
    // The first partition overwrites the accumulators, so callers need not clear them. With a
    // single partition, first and last are both true and this branch is taken, so the one product
    // is left without the final reduction.
    if (first) {
      core.mont_mult(digit, view, accumulators[which], {.index = index, .limb_count = limbs});
    } else {
      core.mont_mult_add(digit, view, accumulators[which], {.index = index, .limb_count = limbs});
      if (last)
        core.reduce_2q_to_q(accumulators[which], accumulators[which], {.index = index, .limb_count = limbs});
    }
  }
}

}  // namespace

// Cached per pair of text index and key index; the callers below copy the returned vector into a
// local one.
const std::vector<PartitionDescriptor>& CKKSEngineCore::get_partition_descriptors(int text_index, int key_index) {
  return partition_cache.get_descriptors(text_index, key_index);
}

// The callers read entries with at(n), which throws std::out_of_range when the list holds fewer
// entries than there are partitions.
const std::vector<CKKSPartitionParameters>* CKKSEngineCore::get_partition_parameters(int text_index, int key_index) {
  return partition_cache.get_partition_parameters(text_index, key_index);
}

// ---------------------------------------------------------------------------
// The switch of one polynomial
// ---------------------------------------------------------------------------

void CKKSEngineCore::expect_key_covers(const KeySwitchingKey* key, int index) const {
  // Both counts leave out the special primes (false): a key at backend index k covers a text at
  // index i when k's count is at least i's.
  KORVAN_EXPECT(parameters.get_prime_count(key->get_backend_index(), false) >= parameters.get_prime_count(index, false),
                "the key lies below the text's level: it must hold at least the text's primes");
}

bool CKKSEngineCore::switches_take_addends() const {
  // True only with exactly one special prime and no power-of-two modulus, the same test that sends
  // create_key_switcher to its broadcast-digit branch.
  return parameters.get_special_prime_count() == 1 && !parameters.uses_power_of_two_modulus();
}

void CKKSEngineCore::add_special_multiples(std::pair<Polynomial*, Polynomial*> sums, SwitchAddends addends,
                                           int index) {
  // Without a first addend nothing is added, and the second addend is read only when the first is
  // set, so callers pass both or neither.
  if (addends.first == nullptr) return;
  const int limbs = parameters.get_prime_count(index, false);
  const LimbConstants special_residues = table_view().get_special_product_residues(index);
  // For each accumulator and its addend, every non-special limb i adds the addend's limb i times
  // the special product residues, one limb per call with shift, x_first and out_first all set to
  // i.
  for (const auto& [sum, addend] : {std::pair{sums.first, addends.first}, std::pair{sums.second, addends.second}}) {
    for (int i = 0; i < limbs; ++i)
      mont_enter_tiled_add(addend, sum, special_residues,
                           {.index = index, .shift = i, .limb_count = 1, .x_first = i, .out_first = i});
  }
}

// Adds the addends at sum_index, then mod-downs the sums into the caller's switcher or into a new
// one at index.
KeySwitcher* CKKSEngineCore::mod_down_switch_sums(std::pair<Polynomial*, Polynomial*> sums, SwitchAddends addends,
                                                  int sum_index, int index,
                                                  const std::vector<const std::int64_t*>& mod_down_lists,
                                                  bool special_converted) {
  // The addends join the sums before the mod-down, at the sums' own index, so one mod-down serves
  // both.
  add_special_multiples(sums, addends, sum_index);
  // With addends.into set, the holder stays empty and no switcher is made; the mod-down writes
  // into the caller's switcher instead.
  ScopedRelease<KeySwitcher> result(*this, addends.into ? nullptr : new_key_switcher(DataFlags{}, index, 2));
  // mod_down_pair runs with reuse_input true, so a0 and a1 may serve as the mod-down's workspace
  // and be overwritten.
  mod_down_pair(sums, get_polynomial_pair(addends.into ? addends.into : result.get()), mod_down_lists,
                special_converted);
  return result.take();
}

KeySwitcher* CKKSEngineCore::create_key_switcher(const Poly* x, const KeySwitchingKey* key, int index,
                                                 SwitchAddends addends) {
  expect_key_covers(key, index);
  const int key_index = key->get_backend_index();
  // Addends are refused unless switches_take_addends holds, because only the branch below applies
  // them.
  KORVAN_EXPECT((addends.first == nullptr && addends.into == nullptr) || switches_take_addends(),
                "only a one-special-prime switch takes addends");
  if (switches_take_addends()) {
    // x arrives in NTT form; the digits are broadcast from its coefficient form at the same index.
    ScopedRelease<Polynomial> x_intt(*this, new_level_polynomial(index));
    intt_polynomial(x, x_intt.get(), index);
    // The digit steps below read x_intt, so the barrier keeps them behind the staged inverse
    // transform.
    barrier();
    const std::vector<const std::int64_t*> lists = table_view().make_mod_down_list(index);
    const std::vector<PartitionDescriptor> partitions = get_partition_descriptors(index, key_index);
    // Both paths get x itself as the NTT copy, so each digit's own limb is copied rather than
    // transformed again. The single path is taken only without a thread pool, since it throws with
    // one.
    ScopedRelease<KeySwitcher> result(
        *this, use_thread_pool ? create_key_switcher_parallel(x_intt.get(), key, partitions, index, lists, x, addends)
                               : create_key_switcher_single(x, x_intt.get(), key, partitions, index, lists,
                                                            parameters.get_prime_count(index, true), addends));
    // x_intt is freed before the result is handed out; the result's holder keeps ownership until
    // take.
    x_intt.release();
    return result.take();
  }

  // Every other mode runs the switch in coefficient form at x's intt index.
  const int main = parameters.intt_index(index);
  ScopedRelease<Polynomial> x_intt(*this, new_level_polynomial(main));
  intt_polynomial(x, x_intt.get(), index);
  barrier();

  ScopedRelease<KeySwitcher> result(*this, key_switch_coefficient_form(x_intt.get(), key, main));
  x_intt.release();
  return result.take();
}

// x is in coefficient form at index; the result is a switcher back at index.
KeySwitcher* CKKSEngineCore::key_switch_coefficient_form(const Poly* x, const KeySwitchingKey* key, int index) {
  expect_key_covers(key, index);
  const int key_index = key->get_backend_index();
  // In the power-of-two mode the wide index can differ from index; otherwise wide equals index and
  // x is used directly, with no copy.
  const int wide = parameters.wide_index(index);
  // Power-of-two modulus: the switch runs at the wide index and comes back.
  ScopedRelease<Polynomial> x_wide(*this, wide == index ? nullptr : new_level_polynomial(wide));
  if (wide != index) raise_to_wide_index(x, x_wide.get());
  const Poly* source = wide == index ? x : x_wide.get();
  const std::vector<const std::int64_t*> lists = table_view().make_mod_down_list(wide);
  const std::vector<PartitionDescriptor> partitions = get_partition_descriptors(wide, key_index);
  // One special prime keeps the broadcast-digit path, called without an x_ntt argument; more
  // special primes take the Garner raise and basis extension per partition, with their partition
  // constants.
  ScopedRelease<KeySwitcher> switched(
      *this, parameters.get_special_prime_count() == 1
                 ? create_key_switcher_parallel(source, key, partitions, wide, lists)
                 : create_key_switcher_multi(source, key, partitions, wide, lists,
                                             get_partition_parameters(wide, key_index)));
  if (wide == index) return switched.take();

  ScopedRelease<KeySwitcher> result(*this, new_key_switcher(DataFlags{}, index, 2));
  // Each of the switcher's two polynomials is lowered separately from the wide index back to
  // index. The wide switcher and the raised copy are freed only after both have been read.
  for (int i = 0; i < 2; ++i)
    lower_to_main_index(get_polynomial(switched.get(), i), get_polynomial(result.get(), i));
  switched.release();
  x_wide.release();
  return result.take();
}

KeySwitcher* CKKSEngineCore::create_key_switcher_single(const Poly* x_ntt, const Poly* x_intt,
                                                        const KeySwitchingKey* key,
                                                        const std::vector<PartitionDescriptor>& descriptors, int index,
                                                        const std::vector<const std::int64_t*>& mod_down_lists,
                                                        int limb_count, SwitchAddends addends) {
  // One digit polynomial serves every partition, which staged jobs could not share.
  if (use_thread_pool) {
    // The guard comes before any allocation, so nothing is left to free when it throws.
    throw std::runtime_error(
        "Parallel processing is not supported for create_key_switcher_single(Polynomial *x_ntt, Polynomial "
        "*x_intt, ...)");
  }
  ScopedRelease<Polynomial> a0(*this, new_extended_polynomial(index));
  ScopedRelease<Polynomial> a1(*this, new_extended_polynomial(index));
  // Allocated once for every partition and overwritten each round.
  ScopedRelease<Polynomial> digit(*this, new_extended_polynomial(index));
  RoundTemporaries<PolynomialView> views(*this);
  for (std::size_t n = 0; n < descriptors.size(); ++n) {
    const PartitionDescriptor& d = descriptors[n];
    const int f = d.first_prime;
    // With one special prime the digit is the residue itself: broadcast it,
    // and take its own prime's limb from x, which is already in NTT form.
    if (f > 0) {
      // Limbs 0 to f-1 take the residue at prime f in Montgomery form and are transformed; with f
      // = 0 there are no such limbs and the block is skipped.
      mont_enter_tiled(x_intt, digit.get(), {.index = index, .limb_count = f, .x_first = f});
      ntt(digit.get(), digit.get(), {.index = index, .limb_count = f});
    }
    copy(x_ntt, digit.get(), {.limb_count = 1, .x_first = f, .out_first = f});
    // Worked case: limb_count 5 and f = 2 give limbs 0 and 1 broadcast and transformed, limb 2
    // copied from x_ntt, and rest = 5 - 2 - 1 = 2 limbs, 3 and 4, broadcast from shift 3 and
    // transformed.
    const int rest = limb_count - f - 1;
    mont_enter_tiled(x_intt, digit.get(),
                     {.index = index, .shift = f + 1, .limb_count = rest, .x_first = f, .out_first = f + 1});
    ntt(digit.get(), digit.get(),
        {.index = index, .shift = f + 1, .limb_count = rest, .x_first = f + 1, .out_first = f + 1});
    // n == 0 makes the first partition overwrite a0 and a1; the last partition brings the lazy
    // sums below q.
    accumulate_partition(*this, digit.get(), key, d, a0.get(), a1.get(), index, limb_count, n == 0,
                         n + 1 == descriptors.size(), views);
    // Ends this partition's round of views so that the next partition holds its own.
    views.end_round();
  }
  views.release();
  // Released first, the digit's memory serves the result.
  digit.release();
  ScopedRelease<KeySwitcher> result(
      *this, mod_down_switch_sums({a0.get(), a1.get()}, addends, index, index, mod_down_lists, false));
  a1.release();
  a0.release();
  return result.take();
}

KeySwitcher* CKKSEngineCore::create_key_switcher_parallel(const Poly* x_intt, const KeySwitchingKey* key,
                                                          const std::vector<PartitionDescriptor>& descriptors,
                                                          int index,
                                                          const std::vector<const std::int64_t*>& mod_down_lists,
                                                          const Poly* x_ntt, SwitchAddends addends) {
  // The sums live at the NTT index, and limbs counts the special primes there.
  const int ntt_index = parameters.ntt_index(index);
  const int limbs = parameters.get_prime_count(ntt_index, true);
  ScopedRelease<Polynomial> a0(*this, new_extended_polynomial(ntt_index));
  ScopedRelease<Polynomial> a1(*this, new_extended_polynomial(ntt_index));
  bool special_converted = false;
  if (use_thread_pool) {
    // The job path reports whether the special limb's sums were left in coefficient form, which
    // the mod-down must be told.
    special_converted = key_switch_product_by_limbs(x_intt, x_ntt, key, descriptors, ntt_index, a0.get(), a1.get());
  } else {
    RoundTemporaries<Polynomial> digits(*this);
    RoundTemporaries<PolynomialView> views(*this);
    for (std::size_t n = 0; n < descriptors.size(); ++n) {
      const PartitionDescriptor& d = descriptors[n];
      // Each partition takes a fresh digit, held until end_round, unlike the single path's shared
      // buffer.
      Polynomial* digit = digits.hold(new_extended_polynomial(ntt_index));
      const int f = d.first_prime;
      // With no NTT copy of x, the whole digit, its own prime's limb included, is broadcast from
      // limb f and transformed.
      if (x_ntt == nullptr) {
        mont_enter_tiled(x_intt, digit, {.index = ntt_index, .limb_count = limbs, .x_first = f});
        ntt(digit, digit, {.index = ntt_index, .limb_count = limbs});
      } else {
        // The digit's own prime's limb is x's, already in NTT form: the
        // transforms of the limbs on either side of it are all that is left.
        copy(x_ntt, digit, {.limb_count = 1, .x_first = f, .out_first = f});
        // Example: with limbs 5, f = 0 gives ranges (0, 0), skipped, and (1, 4); f = 4 gives (0,
        // 4) and (5, 0), with the second skipped.
        for (const auto& [first, count] : {std::pair{0, f}, std::pair{f + 1, limbs - f - 1}}) {
          if (count == 0) continue;
          mont_enter_tiled(x_intt, digit,
                           {.index = ntt_index, .shift = first, .limb_count = count, .x_first = f, .out_first = first});
          ntt(digit, digit,
              {.index = ntt_index, .shift = first, .limb_count = count, .x_first = first, .out_first = first});
        }
      }
      accumulate_partition(*this, digit, key, d, a0.get(), a1.get(), ntt_index, limbs, n == 0,
                           n + 1 == descriptors.size(), views);
      views.end_round();
      digits.end_round();
    }
    views.release();
    digits.release();
  }
  ScopedRelease<KeySwitcher> result(
      *this, mod_down_switch_sums({a0.get(), a1.get()}, addends, ntt_index, index, mod_down_lists, special_converted));
  a1.release();
  a0.release();
  return result.take();
}

bool CKKSEngineCore::key_switch_product_by_limbs(const Poly* x_intt, const Poly* x_ntt, const KeySwitchingKey* key,
                                                 const std::vector<PartitionDescriptor>& descriptors, int index,
                                                 Polynomial* a0, Polynomial* a1) {
  const int limbs = parameters.get_prime_count(index, true);
  const int digits = static_cast<int>(descriptors.size());
  // Two ranges of digits make twice as many tasks as limbs, the second
  // range's shorter or longer as fills the threads' time best (L + 1 limbs
  // rarely divide by their count), for one pass that adds the two partial
  // sums.
  const int parts = job_scheduler->get_thread_count() > 1 && digits > 1 ? 2 : 1;
  // The special limb's task sums every digit and leaves its sums in
  // coefficient form: the mod-down's limbs read it without waiting for its
  // inverse transform in a batch of their own.
  const bool convert_special = parts == 2 && parameters.intt_index(index) == index;
  // Every job starts as a copy of these tables and then gets its own digits, limb range and
  // outputs.
  const TableView t = table_view();
  KeySwitchProduct tables;
  tables.x = x_intt;
  tables.x_ntt = x_ntt;
  tables.moduli = t.get_moduli(index);
  tables.qinv = t.get_montgomery_inverses(index);
  tables.bounds = t.get_twice_moduli(index);
  tables.squares = reinterpret_cast<const std::uint64_t*>(t.get_montgomery_squares(index));
  tables.twiddles = reinterpret_cast<const std::uint64_t*>(t.get_forward_twiddles(index));
  tables.limb_count = limbs;
  // Lazy sums come below q as the serial path's do; a single digit's
  // product stays as it is there too.
  tables.reduce = parts == 1 && digits > 1;
  RoundTemporaries<PolynomialView> views(*this);
  RoundTemporaries<Polynomial> partial_sums(*this);
  // The second range's partial sums.
  Polynomial* rest[2] = {nullptr, nullptr};
  if (parts == 2) {
    // rest holds the second range's partial sums only when two ranges run; with one range it stays
    // null and no job writes it.
    rest[0] = partial_sums.hold(new_extended_polynomial(index));
    rest[1] = partial_sums.hold(new_extended_polynomial(index));
  }
  // Appends, for digits first to end-1, each one's first prime and views of its two key
  // polynomials; the views stay held until views.release at the end.
  const auto add_digits = [&](KeySwitchProduct& product, int first, int end) {
    for (int d = first; d < end; ++d) {
      const PartitionDescriptor& descriptor = descriptors[static_cast<std::size_t>(d)];
      product.first_primes.push_back(descriptor.first_prime);
      product.keys0.push_back(views.hold(key_view(*this, key, descriptor.key_polynomial_index(0), index)));
      product.keys1.push_back(views.hold(key_view(*this, key, descriptor.key_polynomial_index(1), index)));
    }
  };
  // The limbs whose digits are cut into ranges.
  const int split_limbs = convert_special ? limbs - 1 : limbs;
  // The special limb's job takes every digit and starts at limb limbs - 1, so the digit cut never
  // touches it. It always reduces, and the inverse tables let it leave its sums in coefficient
  // form.
  if (convert_special) {
    KeySwitchProduct special = tables;
    add_digits(special, 0, digits);
    special.first_limb = limbs - 1;
    special.reduce = true;
    special.inverse_twiddles = reinterpret_cast<const std::uint64_t*>(t.get_inverse_twiddles(index));
    special.inverse_factors = reinterpret_cast<const std::uint64_t*>(t.get_inverse_degree_factors(index));
    special.out0 = a0;
    special.out1 = a1;
    job_scheduler->key_switch_product(std::move(special));
  }
  // By default every digit falls in the first range, which is the whole product when parts is 1.
  int cut = digits;
  if (parts == 2) {
    DigitCutShape shape{.limbs = split_limbs,
                        .special_task = convert_special,
                        .threads = job_scheduler->get_thread_count()};
    // Own limbs are marked only when x_ntt is given; -1 marks none, since every limb of each digit
    // then takes a transform.
    for (const PartitionDescriptor& d : descriptors) shape.own_limbs.push_back(x_ntt != nullptr ? d.first_prime : -1);
    cut = cut_digits(shape);
  }
  // Worked case: 4 threads, 3 digits and 5 limbs at its own intt index give parts 2,
  // convert_special true and split_limbs 4. If the cut is 2, one job sums digits 0 and 1 into a0
  // and a1, the other sums digit 2 into rest, and the special job writes limb 4.
  for (int h = 0; h < parts; ++h) {
    KeySwitchProduct product = tables;
    add_digits(product, h == 0 ? 0 : cut, h == 0 ? cut : digits);
    // Each range job covers split_limbs limbs, leaving the special limb to its own job when
    // convert_special holds.
    product.limb_count = split_limbs;
    product.out0 = h == 0 ? a0 : rest[0];
    product.out1 = h == 0 ? a1 : rest[1];
    job_scheduler->key_switch_product(std::move(product));
  }
  // The jobs name only a0 as written.
  barrier();
  if (parts == 2) {
    // Both partial sums lie in [0, 2q); their sum comes below q.
    mont_add_reduce_2q_to_q(a0, rest[0], a0, {.index = index, .limb_count = split_limbs});
    mont_add_reduce_2q_to_q(a1, rest[1], a1, {.index = index, .limb_count = split_limbs});
  }
  // The partial sums are freed only after the adds that read them.
  partial_sums.release();
  views.release();
  return convert_special;
}

KeySwitcher* CKKSEngineCore::create_key_switcher_multi(
    const Poly* x_intt, const KeySwitchingKey* key, const std::vector<PartitionDescriptor>& descriptors, int index,
    const std::vector<const std::int64_t*>& mod_down_lists,
    const std::vector<CKKSPartitionParameters>* partition_parameters) {
  const int ntt_index = parameters.ntt_index(index);
  const int limbs = parameters.get_prime_count(ntt_index, true);
  ScopedRelease<Polynomial> a0(*this, new_extended_polynomial(ntt_index));
  ScopedRelease<Polynomial> a1(*this, new_extended_polynomial(ntt_index));
  RoundTemporaries<Polynomial> temporaries(*this);
  RoundTemporaries<PolynomialView> views(*this);
  for (std::size_t n = 0; n < descriptors.size(); ++n) {
    const PartitionDescriptor& d = descriptors[n];
    // The nth partition pairs with the nth constants by position.
    const CKKSPartitionParameters& constants = partition_parameters->at(n);
    // The special polynomial receives the partition's Garner digits in limbs 0 to c-1, and
    // extended receives them over every limb of ntt_index.
    Polynomial* digits = temporaries.hold(new_special_polynomial());
    Polynomial* extended = temporaries.hold(new_extended_polynomial(ntt_index));
    raise_partition(x_intt, digits, d, constants, index);
    extend_partition_basis(digits, extended, d.prime_count, constants, index);
    accumulate_partition(*this, extended, key, d, a0.get(), a1.get(), ntt_index, limbs, n == 0,
                         n + 1 == descriptors.size(), views);
    views.end_round();
    temporaries.end_round();
    // Partitions of different sizes take different numbers of stages: the
    // next one's sums must not land before this one's.
    barrier();
  }
  views.release();
  temporaries.release();
  // Unlike the one-special-prime paths, no addends are taken: the mod-down writes into a fresh
  // switcher at index.
  ScopedRelease<KeySwitcher> result(*this, new_key_switcher(DataFlags{}, index, 2));
  mod_down_pair({a0.get(), a1.get()}, get_polynomial_pair(result.get()), mod_down_lists, false);
  a1.release();
  a0.release();
  return result.take();
}

// ---------------------------------------------------------------------------
// Mod-up and mod-down
// ---------------------------------------------------------------------------

void CKKSEngineCore::raise_partition(const Poly* x, Poly* y, const PartitionDescriptor& descriptor,
                                     const CKKSPartitionParameters& constants, int index) {
  const int c = descriptor.prime_count;
  const int f = descriptor.first_prime;
  // Every digit limb starts as x's residue at prime f, which is v_0, the first term of each later
  // limb's running sum.
  for (int j = 0; j < c; ++j) copy(x, y, {.limb_count = 1, .x_first = f, .out_first = j});
  // Garner: digit j = (x_j - (v_0 + v_1 q_0 + ...)) / (q_0 ... q_(j-1)) mod q_j,
  // and the later limbs take v_j q_0 ... q_(j-1) into their running sums.
  for (int j = 1; j < c; ++j) {
    // t is the position in x of the partition's j-th prime.
    const int t = descriptor.prime_positions[static_cast<std::size_t>(j)];
    // Limb j becomes v_j: x's residue at prime t minus the running sum in limb j, times Garner
    // inverse j - 1.
    mont_sub_enter_reduce_2q_to_q(
        x, y, y, constants.get_garner_inverses(j - 1, use_cuda),
        {.index = index, .shift = t, .limb_count = 1, .x_first = t, .y_first = j, .out_first = j});
    // The last digit has no later limb to feed, so the add and its barrier are skipped. Worked
    // case c = 3: j = 1 makes v_1 and adds v_1 times partial product 0 into limb 2; j = 2 makes
    // v_2 and stops. With c = 1 the loop never runs, and the digit is x's residue at f.
    if (j < c - 1) {
      // The add below reads limb j, which the step above has just written.
      barrier();
      const int next = descriptor.prime_positions[static_cast<std::size_t>(j) + 1];
      // Limbs j+1 to c-1 each add v_j times partial products j - 1, starting at the next prime's
      // shift.
      mont_enter_tiled_add_reduce_2q_to_q(
          y, y, constants.get_garner_partial_products(j - 1, use_cuda),
          {.index = index, .shift = next, .limb_count = c - 1 - j, .x_first = j, .out_first = j + 1});
    }
  }
}

void CKKSEngineCore::extend_residue(const Poly* x, Poly* z, int prime, int index) {
  // Broadcasts x's limb `prime` to every limb of ntt_index, special limbs included, then
  // transforms; a one-prime digit needs no Garner step.
  const int ntt_index = parameters.ntt_index(index);
  const int limbs = parameters.get_prime_count(ntt_index, true);
  mont_enter_tiled(x, z, {.index = ntt_index, .limb_count = limbs, .x_first = prime});
  ntt(z, z, {.index = ntt_index, .limb_count = limbs});
}

void CKKSEngineCore::extend_partition_basis(const Poly* y, Poly* z, int c, const CKKSPartitionParameters& constants,
                                            int index) {
  const int ntt_index = parameters.ntt_index(index);
  const int limbs = parameters.get_prime_count(ntt_index, true);
  // Digit 0 enters Montgomery form as the NTT wants; the products of the
  // later digits carry R^2 already.
  mont_enter_tiled(y, z, {.index = ntt_index, .limb_count = limbs});
  // Digits 1 to c-1 each add their residue times extension product i into every limb; with c = 1
  // the loop is empty and z is digit 0 broadcast.
  for (int i = 0; i + 1 < c; ++i)
    mont_enter_tiled_add(y, z, constants.get_extension_products(i, use_cuda),
                         {.index = ntt_index, .limb_count = limbs, .x_first = i + 1});
  ntt(z, z, {.index = ntt_index, .limb_count = limbs});
}

void CKKSEngineCore::mod_down(Poly* x, Poly* y, const std::vector<const std::int64_t*>& mod_down_lists,
                              bool reuse_input) {
  // One polynomial, with no special limb arriving converted.
  mod_down(std::span<Poly* const>(&x, 1), std::span<Poly* const>(&y, 1), mod_down_lists, reuse_input, false);
}

void CKKSEngineCore::mod_down_pair(std::pair<Polynomial*, Polynomial*> x, std::pair<Polynomial*, Polynomial*> y,
                                   const std::vector<const std::int64_t*>& mod_down_lists, bool special_converted) {
  const std::array<Poly*, 2> in = {x.first, x.second};
  const std::array<Poly*, 2> out = {y.first, y.second};
  // reuse_input is true, so each input may serve as its own workspace and be overwritten.
  mod_down(in, out, mod_down_lists, true, special_converted);
}

void CKKSEngineCore::mod_down(std::span<Poly* const> x, std::span<Poly* const> y,
                              const std::vector<const std::int64_t*>& mod_down_lists, bool reuse_input,
                              bool special_converted) {
  // Every polynomial takes the same steps on its own memory, step by step
  // together, so in "parallel" mode they share each step's stage.
  const int x_index = x[0]->get_backend_index();
  // c is the intt index of x's index. Inputs are reused only when c equals x_index and the caller
  // allows it; otherwise each gets a fresh copy at c.
  const int c = parameters.intt_index(x_index);
  RoundTemporaries<Polynomial> copies(*this);
  std::vector<Poly*> w(x.size());
  for (std::size_t k = 0; k < x.size(); ++k) {
    w[k] = reuse_input && c == x_index ? x[k] : copies.hold(new_extended_polynomial(c));
  }
  // total is read from the first workspace and used for every polynomial, so all of them must
  // share that limb count.
  const int total = w[0]->get_limb_count();
  KORVAN_EXPECT(!special_converted || (reuse_input && c == x_index && parameters.get_special_prime_count() == 1),
                "only a mod-down in place with one special prime takes that limb converted already");
  for (std::size_t k = 0; k < x.size(); ++k) {
    if (w[k]->get_backend_index() == x_index) {
      // intt_polynomial with the reduction below q in the same pass.
      const int to_convert = special_converted ? total - 1 : total;
      intt(x[k], w[k], {.index = c, .limb_count = to_convert});
      mont_enter_exit_reduce_2q_to_q(w[k], w[k], {.index = c, .limb_count = to_convert});
    } else {
      // A fresh copy at c takes the full inverse transform from x_index, then every limb is
      // reduced below q.
      intt_polynomial(x[k], w[k], x_index);
      reduce_2q_to_q(w[k], w[k], {.index = c, .limb_count = total});
    }
  }

  const int special = parameters.get_special_prime_count();
  // power_of_two_limb marks a limb 0 whose modulus is a power of two; that case needs the host
  // loop below and skips the fused path.
  const bool power_of_two_limb = parameters.uses_power_of_two_modulus() && parameters.has_power_of_two_factor(c);
  if (!use_thread_pool && !use_cuda && !power_of_two_limb && special > 0) {
    const TableView t = table_view();
    // The serial steps run fused: the same words, one pass over memory.
    std::vector<const std::uint64_t*> constants;
    // One list per special prime, read from limb 0 on; there must be at least `special` of them.
    for (const std::int64_t* list : mod_down_lists) constants.push_back(LimbConstants(list).from(0));
    KORVAN_EXPECT(static_cast<int>(constants.size()) >= special, "a mod-down has fewer constant lists than primes");
    for (std::size_t k = 0; k < x.size(); ++k) {
      // y must hold the total - special limbs that remain.
      expect_limbs(y[k], 0, total - special);
      // total - 1 is the top limb, the first special prime divided out.
      serial_executor->mod_down_steps(w[k], y[k], constants.data(), t.get_twice_moduli(c, 0), t.get_moduli(c, 0),
                                      t.get_montgomery_inverses(c, 0), total - 1, special);
    }
    copies.release();
    return;
  }
  int i = total;
  // Special primes are removed from the top limb down: with total 6 and special 2, j = 0 removes
  // limb 5 and j = 1 removes limb 4, leaving i = 4 limbs for the output.
  for (int j = 0; j < special; ++j) {
    i = total - 1 - j;
    // Each step reads the workspace that the previous step wrote.
    barrier();
    // (w_l - w_i) / q_i on every limb below i.
    if (power_of_two_limb) {
      // Limbs 1 to i-1 go to the tiled step; when i is 1 there are none.
      if (i > 1) {
        for (Poly* v : w)
          mont_sub_tiled_enter(v, v, v, mod_down_lists[static_cast<std::size_t>(j)],
                               {.index = c, .shift = 1, .limb_count = i - 1, .x_first = 1, .y_first = i, .out_first = 1});
      }
      // The host loop reads and writes limb memory directly, so every staged step must be finished
      // first.
      complete_staged_work();
      const std::uint64_t modulus = tables.get_moduli(c, false)[0];
      // With a power-of-two modulus, masking by modulus - 1 reduces, and the unsigned wrap of the
      // difference does no harm: with modulus 256, w0 = 3 and wi = 5 give 2^64 - 2, and the mask
      // yields 254, which is -2 mod 256.
      const std::uint64_t mask = modulus - 1;
      const auto inverse = static_cast<std::uint64_t>(mod_down_lists[static_cast<std::size_t>(j)][0]);
      for (Poly* v : w) {
        long* w0 = v->get_limb(0);
        const long* wi = v->get_limb(i);
        for (int k = 0; k < get_coeff_count(); ++k) {
          const std::uint64_t difference = static_cast<std::uint64_t>(w0[k]) - static_cast<std::uint64_t>(wi[k]);
          w0[k] = static_cast<long>((difference * inverse) & mask);
        }
      }
    } else {
      for (Poly* v : w)
        mont_sub_tiled_enter(v, v, v, mod_down_lists[static_cast<std::size_t>(j)],
                             {.index = c, .limb_count = i, .y_first = i});
    }
  }
  // After the loop, i is total - special, or total when there are no special primes; those limbs
  // go to y as unsigned values below q.
  for (std::size_t k = 0; k < x.size(); ++k) make_unsigned_reduce_2q_to_q(w[k], y[k], {.index = c, .limb_count = i});
  copies.release();
}

// ---------------------------------------------------------------------------
// Hoisting: one decomposition, many keys
// ---------------------------------------------------------------------------

DecomposedUnitCiphertext* CKKSEngineCore::decompose_unit_ciphertext(const UnitCiphertext* ct) {
  if (parameters.uses_power_of_two_modulus()) return decompose_at_wide_index(ct);
  const int index = ct->get_backend_index();
  // The text's own index stands for the key index when the partitions and constants are looked up.
  const std::vector<PartitionDescriptor> partitions = get_partition_descriptors(index, index);
  const std::vector<CKKSPartitionParameters>* constants = get_partition_parameters(index, index);
  // The result is flagged as in NTT form over the extended basis, with one polynomial per
  // partition.
  ScopedRelease<DecomposedUnitCiphertext> result(
      *this, new_decomposed_unit_ciphertext(ct->get_flags() | DataFlags::NttForm | DataFlags::ExtendedBasis, index,
                                            static_cast<int>(partitions.size())));
  const Polynomial* c1 = get_polynomial(ct, 1);
  // Each partition writes its own polynomial: in "parallel" mode they share stages.
  RoundTemporaries<Polynomial> temporaries(*this);
  for (std::size_t n = 0; n < partitions.size(); ++n) {
    const CKKSPartitionParameters& partition = constants->at(n);
    // A one-prime partition skips the Garner raise and the special buffer; only the other branch
    // holds a buffer, so only it ends a round.
    if (partitions[n].prime_count == 1) {
      // A one-prime digit is the residue itself, extended straight from c1.
      extend_residue(c1, get_polynomial(result.get(), static_cast<int>(n)), partitions[n].first_prime, index);
      continue;
    }
    Polynomial* digits = temporaries.hold(new_special_polynomial());
    raise_partition(c1, digits, partitions[n], partition, index);
    extend_partition_basis(digits, get_polynomial(result.get(), static_cast<int>(n)), partitions[n].prime_count,
                           partition, index);
    temporaries.end_round();
  }
  temporaries.release();
  return result.take();
}

DecomposedUnitCiphertext* CKKSEngineCore::decompose_extended_unit_ciphertext(const UnitCiphertext* ct) {
  const int index = ct->get_backend_index();
  const int main = parameters.intt_index(index);
  const std::vector<PartitionDescriptor> partitions = get_partition_descriptors(index, index);
  const std::vector<CKKSPartitionParameters>* constants = get_partition_parameters(index, index);
  ScopedRelease<DecomposedUnitCiphertext> result(
      *this, new_decomposed_unit_ciphertext(ct->get_flags(), index, static_cast<int>(partitions.size())));
  // c1 comes down from the extended basis first; the input stays as it is.
  ScopedRelease<Polynomial> reduced(*this, new_level_polynomial(main));
  // The lists are made at main, the index that the reduced copy sits at.
  mod_down(get_polynomial(ct, 1), reduced.get(), table_view().make_mod_down_list(main), false);
  RoundTemporaries<Polynomial> temporaries(*this);
  // There is no one-prime shortcut here: every partition goes through the Garner raise, from the
  // reduced copy.
  for (std::size_t n = 0; n < partitions.size(); ++n) {
    const CKKSPartitionParameters& partition = constants->at(n);
    Polynomial* digits = temporaries.hold(new_special_polynomial());
    raise_partition(reduced.get(), digits, partitions[n], partition, index);
    extend_partition_basis(digits, get_polynomial(result.get(), static_cast<int>(n)), partitions[n].prime_count,
                           partition, index);
    temporaries.end_round();
  }
  temporaries.release();
  reduced.release();
  return result.take();
}

KeySwitcher* CKKSEngineCore::create_key_switcher_from_decomposed(const DecomposedUnitCiphertext* dc,
                                                                 const KeySwitchingKey* key) {
  const int index = dc->get_backend_index();
  const std::vector<PartitionDescriptor> partitions = get_partition_descriptors(index, key->get_backend_index());
  ScopedRelease<KeySwitcher> result(*this, new_key_switcher(dc->get_flags(), index, 2));
  // limbs comes from the new switcher, so each product covers every limb it holds.
  const int limbs = result->get_limb_count();
  auto [k0, k1] = get_polynomial_pair(result.get());
  // The accumulations read k0 and k1 without the scheduler knowing: keep them
  // behind every stage that wrote the decomposition. After it every product
  // is ready at once: in "parallel" mode all share one stage, each sum on
  // the worker of its limb in partition order.
  barrier();
  RoundTemporaries<PolynomialView> views(*this);
  // The products stay in the extended basis; mod_down_key_switcher brings them down afterwards.
  for (std::size_t i = 0; i < partitions.size(); ++i) {
    accumulate_partition(*this, get_polynomial(dc, static_cast<int>(i)), key, partitions[i], k0, k1, index, limbs,
                         i == 0, i + 1 == partitions.size(), views);
    views.end_round();
  }
  views.release();
  return result.take();
}

KeySwitcher* CKKSEngineCore::key_switch_decomposed_unit_ciphertext(const UnitCiphertext* ct,
                                                                   const DecomposedUnitCiphertext* dc,
                                                                   const FixedRotationKey* key) {
  if (parameters.uses_power_of_two_modulus()) return key_switch_decomposed_at_wide_index(ct, dc, key);
  if (!use_thread_pool) {
    ScopedRelease<KeySwitcher> switched(*this, create_key_switcher_from_decomposed(dc, key->get_key()));
    // c0's term goes into k0 only; k1 holds the key products alone.
    add_special_product(ct, get_polynomial(switched.get(), 0));
    return switched.take();
  }
  // c0's share is made before the products' barrier, so that it joins the
  // stages of the decomposition; nothing is freed before the flush anyway.
  ScopedRelease<Polynomial> t(*this, make_special_product(ct));
  ScopedRelease<KeySwitcher> switched(*this, create_key_switcher_from_decomposed(dc, key->get_key()));
  add_special_product(ct, t.get(), get_polynomial(switched.get(), 0));
  t.release();
  return switched.take();
}

KeySwitcher* CKKSEngineCore::key_switch_unit_ciphertext_by_digits(const UnitCiphertext* ct,
                                                                   const FixedRotationKey* key) {
  const int index = ct->get_backend_index();
  const KeySwitchingKey* switching_key = key->get_key();
  // The digits are cut by the text's own partitions and raised with their constants, while the key
  // polynomials follow the partitions at the key's index, paired by position n.
  const std::vector<PartitionDescriptor> partitions = get_partition_descriptors(index, index);
  const std::vector<PartitionDescriptor> key_partitions =
      get_partition_descriptors(index, switching_key->get_backend_index());
  const std::vector<CKKSPartitionParameters>* constants = get_partition_parameters(index, index);
  ScopedRelease<KeySwitcher> result(
      *this, new_key_switcher(ct->get_flags() | DataFlags::NttForm | DataFlags::ExtendedBasis, index, 2));
  const int limbs = result->get_limb_count();
  auto [k0, k1] = get_polynomial_pair(result.get());
  const Polynomial* c1 = get_polynomial(ct, 1);
  // One digits buffer and one extended buffer serve every partition.
  ScopedRelease<Polynomial> digits(*this, new_special_polynomial());
  ScopedRelease<Polynomial> extended(*this, new_extended_polynomial(index));
  RoundTemporaries<PolynomialView> views(*this);
  for (std::size_t n = 0; n < partitions.size(); ++n) {
    const CKKSPartitionParameters& partition = constants->at(n);
    raise_partition(c1, digits.get(), partitions[n], partition, index);
    extend_partition_basis(digits.get(), extended.get(), partitions[n].prime_count, partition, index);
    accumulate_partition(*this, extended.get(), switching_key, key_partitions[n], k0, k1, index, limbs, n == 0,
                         n + 1 == partitions.size(), views);
    views.end_round();
    // The next digit overwrites the buffers this one's products read.
    barrier();
  }
  views.release();
  extended.release();
  digits.release();
  return result.take();
}

KeySwitcher* CKKSEngineCore::key_switch_unit_ciphertext_by_limbs(const UnitCiphertext* ct, const FixedRotationKey* key,
                                                                  bool& special_converted) {
  const int index = ct->get_backend_index();
  const KeySwitchingKey* switching_key = key->get_key();
  const std::vector<PartitionDescriptor> partitions =
      get_partition_descriptors(index, switching_key->get_backend_index());
  ScopedRelease<KeySwitcher> result(
      *this, new_key_switcher(ct->get_flags() | DataFlags::NttForm | DataFlags::ExtendedBasis, index, 2));
  auto [k0, k1] = get_polynomial_pair(result.get());
  // No NTT copy of c1 is passed, so every limb of each digit is entered and transformed;
  // special_converted must be passed on to mod_down_key_switcher.
  special_converted =
      key_switch_product_by_limbs(get_polynomial(ct, 1), nullptr, switching_key, partitions, index, k0, k1);
  return result.take();
}

Polynomial* CKKSEngineCore::make_special_product(const UnitCiphertext* ct) {
  const int index = ct->get_backend_index();
  ScopedRelease<Polynomial> t(*this, new_level_polynomial(index));
  // c0 times the special product residues, entered into Montgomery form over the text's
  // non-special limbs and then transformed; the caller owns the returned polynomial.
  mont_enter(get_polynomial(ct, 0), t.get(), table_view().get_special_product_residues(index),
             {.index = index, .limb_count = parameters.get_prime_count(index, false)});
  ntt_polynomial(t.get(), t.get(), index);
  return t.take();
}

void CKKSEngineCore::add_special_product(const UnitCiphertext* ct, const Polynomial* t, Polynomial* k0) {
  const int index = ct->get_backend_index();
  // Only the text's non-special limbs of k0 take the term; its special limbs are left unchanged.
  mont_add(k0, t, k0, {.index = index, .limb_count = parameters.get_prime_count(index, false)});
}

void CKKSEngineCore::add_special_product(const UnitCiphertext* ct, Polynomial* k0) {
  // Makes, adds and frees the product here; the thread-pool path instead makes it earlier and
  // calls the overload above.
  ScopedRelease<Polynomial> t(*this, make_special_product(ct));
  add_special_product(ct, t.get(), k0);
  t.release();
}

UnitCiphertext* CKKSEngineCore::mod_down_key_switcher(const UnitCiphertext* ct, KeySwitcher* ks,
                                                      bool special_converted) {
  if (parameters.uses_power_of_two_modulus()) return mod_down_key_switcher_from_wide_index(ct, ks);
  const int index = ct->get_backend_index();
  // The result copies the text's flags and scale, with two polynomials at the text's index.
  ScopedRelease<UnitCiphertext> result(*this,
                                       new_unit_ciphertext(ct->get_flags(), index, 2, ct->get_scale()));
  const std::vector<const std::int64_t*> lists = table_view().make_mod_down_list(index);
  // reuse_input holds, so ks's polynomials serve as workspace and are overwritten when their index
  // is its own intt index.
  mod_down_pair(get_polynomial_pair(ks), get_polynomial_pair(result.get()), lists, special_converted);
  return result.take();
}

}  // namespace korvan::fhe
