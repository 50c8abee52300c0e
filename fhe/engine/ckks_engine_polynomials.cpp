// Sums, power and Chebyshev bases, weighted sums and polynomial evaluation.
//
// Every step here is a complete engine operation with its own label, checks
// and synchronisation; these operations choose the steps and delete the
// intermediates. Nested operations have finished their work when they
// return, so an intermediate can go as soon as it is no longer read.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "fhe/ckks/ckks_engine_core.h"
#include "fhe/data/relinearization_key.h"
#include "fhe/data/rotation_key.h"
#include "fhe/engine/ckks_engine.h"
#include "fhe/engine/operation_frame.h"
#include "fhe/engine/operation_label.h"
#include "fhe/engine/text_workers.h"

namespace korvan::fhe {

namespace {

using Code = TextCheck;
using UnitList = std::vector<std::unique_ptr<UnitCiphertext>>;

// Builds the engine's sums, stacking, power and Chebyshev bases, weighted sums and polynomial
// evaluation, for unit texts and for long texts made of units. Each public operation opens an
// OperationFrame under its label, runs its checks, does the work and hands its results back
// through frame.finish. Unit texts are worked on directly by the helpers below. A long text runs
// the public unit operation on each of its units and regroups the results. Polynomial evaluation
// chains two public operations, a basis build and then a weighted sum, and deletes the basis
// afterwards; every refused input throws std::runtime_error carrying the label.
[[noreturn]] void fail(const std::string& label, std::string_view reason) {
  throw std::runtime_error(label_message(label, reason));
}

// ceil(log2 count) in double precision: the levels a basis up to `count`
// uses. A count below 1 has no depth; -1 is an unreachable target level, so
// the depth check refuses it (a cast of log2(0) or log2(-1) would be undefined).
int depth_of(std::int64_t count) {
  // Examples: depth_of(1) is 0, depth_of(4) is 2 and depth_of(5) is ceil(2.32) = 3, so a basis up
  // to x^5 needs three levels.
  if (count < 1) return -1;
  return static_cast<int>(std::ceil(std::log2(static_cast<double>(count))));
}

// True only for double weights; it picks the real-valued paths at compile time: the PositiveLevel
// code, the finite check and the extra level for evaluation.
template <class W>
constexpr bool kRealWeights = std::is_same_v<W, double>;

// Integers compare the whole word; a double is zero only when it equals 0.0,
// so NaN counts as a weight.
bool is_zero(std::int64_t w) { return w == 0; }
bool is_zero(double w) { return w == 0.0; }

// Weight 0 is the constant term and is skipped, so this is true when every weight that multiplies
// a basis entry is zero; callers check the size first, because begin() + 1 needs at least one
// element.
template <class W>
bool only_constant(const std::vector<W>& weights) {
  return std::all_of(weights.begin() + 1, weights.end(), [](W w) { return is_zero(w); });
}

// The overload is chosen by weight type, so integer weights use the engine's integer scalar
// product and double weights its double one; each returns a new text.
UnitCiphertext* times_weight(CKKSEngine& engine, UnitCiphertext* entry, std::int64_t w) {
  return engine.multiply_unit_ciphertext_and_integer_scalar(entry, w);
}
UnitCiphertext* times_weight(CKKSEngine& engine, UnitCiphertext* entry, double w) {
  return engine.multiply_unit_ciphertext_and_double_scalar(entry, w);
}

// The basis codes: double weights rescale their products, so every entry
// needs a level to spend.
template <class W>
void validate_basis(CKKSEngine& engine, const std::string& label, const std::vector<UnitCiphertext*>& basis) {
  if constexpr (kRealWeights<W>) {
    engine.validate_unit_text_vector(label, basis,
                                     {Code::TwoPolynomials, Code::NotNttForm, Code::NotRescaled,
                                      Code::SameMultipartyState, Code::SameScale, Code::SameUnitCount,
                                      Code::PositiveLevel});
  } else {
    engine.validate_unit_text_vector(label, basis,
                                     {Code::TwoPolynomials, Code::NotNttForm, Code::NotRescaled,
                                      Code::SameMultipartyState, Code::SameScale, Code::SameUnitCount});
  }
}
// The same codes as the unit overload, applied through the long-text validator, so every long text
// must also have the same unit count.
template <class W>
void validate_basis(CKKSEngine& engine, const std::string& label, const std::vector<Ciphertext*>& basis) {
  if constexpr (kRealWeights<W>) {
    engine.validate_long_text_vector(label, basis,
                                     {Code::TwoPolynomials, Code::NotNttForm, Code::NotRescaled,
                                      Code::SameMultipartyState, Code::SameScale, Code::SameUnitCount,
                                      Code::PositiveLevel});
  } else {
    engine.validate_long_text_vector(label, basis,
                                     {Code::TwoPolynomials, Code::NotNttForm, Code::NotRescaled,
                                      Code::SameMultipartyState, Code::SameScale, Code::SameUnitCount});
  }
}

// Runs only after every check has passed, so a refused input is never prepared.
void prepare_basis(CKKSEngine& engine, const std::vector<UnitCiphertext*>& basis) {
  engine.prepare_unit_ciphertext_vector(basis);
}
void prepare_basis(CKKSEngine& engine, const std::vector<Ciphertext*>& basis) {
  engine.prepare_ciphertext_vector(basis);
}

// Weight i reads basis entry i - 1: the size rule keeps every read inside
// the basis (it also refuses an empty one).
template <class Text, class W>
void check_weights(CKKSEngine& engine, const std::string& label, const std::vector<Text*>& basis,
                   const std::vector<W>& weights) {
  // This runs before only_constant, which reads from the second weight, and it ensures the basis
  // has at least one entry once the size rule below passes.
  if (weights.size() < 2) fail(label, "the input weight is too short.");
  validate_basis<W>(engine, label, basis);
  // For example {5, 0, 0} is refused: with no term to multiply, the sum would be only a constant.
  if (only_constant(weights)) fail(label, "the input weights have only a constant weight.");
  // Example: weights {w0, w1, w2, w3} read basis[0] to basis[2], so the basis needs at least 3
  // entries; extra entries are allowed and never read.
  if (basis.size() + 1 < weights.size()) fail(label, "the size of basis is smaller than the degree of polynomial.");
  // Only double weights can be NaN or infinite; integer weights skip this check at compile time.
  if constexpr (kRealWeights<W>) engine.check_finite(label, weights);
  prepare_basis(engine, basis);
}

// w0 + sum of wi * basis[i - 1], highest weight first.
template <class W>
UnitCiphertext* weighted_sum(CKKSEngine& engine, const std::vector<UnitCiphertext*>& basis,
                             const std::vector<W>& weights) {
  // Stays null until the first weight that is not zero; check_weights ensures at least one such
  // weight exists.
  std::unique_ptr<UnitCiphertext> sum;
  // weights.size() is at least 2, so i starts at 1 or higher and the loop ends when i reaches 0,
  // leaving weight 0 for the constant step.
  for (std::size_t i = weights.size() - 1; i >= 1; --i) {
    // A zero weight is never multiplied, so its basis entry is not read at all.
    if (is_zero(weights[i])) continue;
    auto term = owned(times_weight(engine, basis[i - 1], weights[i]));
    // Each add builds a new text; the old sum and the term are deleted when they are replaced or
    // go out of scope. Example: weights {3, 0, 2, 5} give 5*b[2], then that plus 2*b[1], then plus
    // 3.0.
    sum = sum ? owned(engine.add_unit_ciphertexts(sum.get(), term.get())) : std::move(term);
  }
  if (is_zero(weights[0])) return sum.release();
  // Integer weight 0 also goes through the double scalar add; the returned text is new, and the
  // sum before the constant is deleted on return.
  return engine.add_unit_ciphertext_and_double_scalar(sum.get(), static_cast<double>(weights[0]));
}

// The unit sums of a list of long texts: unit u of the result sums unit u of
// every basis text (the checks made their unit counts equal).
template <class UnitSum>
Ciphertext* weighted_sum_per_unit(OperationFrame& frame, const std::vector<Ciphertext*>& basis, UnitSum&& unit_sum) {
  // basis.front() is safe because check_weights refuses an empty basis.
  return frame.finish(frame.for_each_unit(basis.front()->get_unit_count(), [&](int u) {
    std::vector<UnitCiphertext*> units;
    units.reserve(basis.size());
    // Units are gathered in basis order, so entry j of units still lines up with weight j + 1.
    for (Ciphertext* text : basis) units.push_back(text->get_unit(u));
    return unit_sum(units);
  }));
}

template <class Text>
void check_basis(CKKSEngine& engine, const std::string& label, Text* ciphertext, int max_power,
                 RelinearizationKey* key) {
  // Only the input text is validated here; the max_power bound comes from the depth check below.
  engine.validate_text(label, *ciphertext, {Code::TwoPolynomials, Code::NotNttForm, Code::NotRescaled});
  // A max_power below 1 gives depth -1, which this check refuses; m = 6 asks for 3 levels.
  engine.check_depth_for_target_level(label, *ciphertext, depth_of(max_power));
  engine.check_relinearization_key_compatible(label, *key);
  engine.check_level_against_relinearization_key(label, *ciphertext, *key, true);
  // Preparation happens last, after every check has passed.
  engine.prepare_inputs({ciphertext, key});
}

template <class Text, class C>
void check_evaluation(CKKSEngine& engine, const std::string& label, Text* ciphertext,
                      const std::vector<C>& coefficients, RelinearizationKey* key) {
  engine.validate_text(label, *ciphertext, {Code::TwoPolynomials, Code::NotNttForm, Code::NotRescaled});
  // Size comes before only_constant, which reads from the second coefficient.
  if (coefficients.size() < 2) fail(label, "the input coefficient is too short.");
  if (only_constant(coefficients)) fail(label, "the input coefficients have only a constant coefficient.");
  // Degree 3 (4 coefficients) needs depth_of(3) = 2 levels for the basis, plus 1 for real
  // coefficients, whose weighted sum rescales each product: 3 in all.
  const int depth = depth_of(static_cast<std::int64_t>(coefficients.size() - 1)) + (kRealWeights<C> ? 1 : 0);
  engine.check_depth_for_target_level(label, *ciphertext, depth);
  engine.check_relinearization_key_compatible(label, *key);
  engine.check_level_against_relinearization_key(label, *ciphertext, *key, true);
  if constexpr (kRealWeights<C>) engine.check_finite(label, coefficients);
  // The coefficients are not prepared here; only the text and the key are.
  engine.prepare_inputs({ciphertext, key});
}

// Entries 1 .. m of a basis, index i at position i - 1.
class BasisTable {
 public:
  // Every entry starts null; the basis builders rely on this to tell a filled slot from an empty
  // one.
  explicit BasisTable(int m) : entries(static_cast<std::size_t>(m)) {}
  // Indexes are 1-based, from 1 to m; the builders never read outside that range.
  UnitCiphertext* at(std::int64_t i) const { return entries[static_cast<std::size_t>(i - 1)].get(); }
  void set(std::int64_t i, UnitCiphertext* entry) { entries[static_cast<std::size_t>(i - 1)].reset(entry); }
  // Moves the entries out, leaving the table empty; call it once, after the last set.
  UnitList take() { return std::move(entries); }

 private:
  // Owns every entry until take, so an exception partway through a build deletes what was already
  // made.
  UnitList entries;
};

// The power of two at or below i.
std::int64_t top_power_of_two(std::int64_t i) { return static_cast<std::int64_t>(std::bit_floor(std::uint64_t(i))); }

// x^1 .. x^m: powers of two by squaring, every other x^i = x^a * x^(i - a)
// with a the power of two below i.
UnitList power_basis(CKKSEngine& engine, UnitCiphertext* x, int m, RelinearizationKey* key) {
  BasisTable table(m);
  // Entry 1 is a copy, so the caller's x is never placed in a result list that gets deleted.
  table.set(1, engine.clone_unit_ciphertext(x));
  // The first square reads the input itself; after that, y follows each new power of two.
  UnitCiphertext* y = x;
  for (std::int64_t k = 2; k <= m; k *= 2) {
    // Example m = 6: x^2 from x, then x^4 from x^2; k = 8 exceeds m and stops the loop. m = 1
    // skips it.
    table.set(k, engine.square_unit_ciphertext_then_relinearize(y, key));
    y = table.at(k);
  }
  // Fills the remaining slots in increasing order. i - a is below i, and a was set by the first
  // loop, so both factors exist. For m = 6: x^3 = x^2*x, x^5 = x^4*x, x^6 = x^4*x^2.
  for (int i = 2; i <= m; ++i) {
    if (table.at(i) != nullptr) continue;
    const std::int64_t a = top_power_of_two(i);
    table.set(i, engine.multiply_unit_ciphertexts_then_relinearize(table.at(a), table.at(i - a), key));
  }
  return table.take();
}

// T1(x) .. Tm(x): T2k = 2 Tk^2 - 1, and Ti = 2 Ta T(i-a) - T(2a-i) with a the
// power of two below i (0 < 2a - i < a, so that entry exists).
UnitList chebyshev_basis(CKKSEngine& engine, UnitCiphertext* x, int m, RelinearizationKey* key) {
  BasisTable table(m);
  table.set(1, engine.clone_unit_ciphertext(x));
  // The first square reads the caller's x; after that, p follows each new power-of-two entry.
  UnitCiphertext* p = x;
  for (std::int64_t k = 2; k <= m; k *= 2) {
    // twice holds Tk^2, is doubled in place, and is deleted at the end of the iteration once the
    // -1 has produced the stored entry.
    auto twice = owned(engine.square_unit_ciphertext_then_relinearize(p, key));
    // Adding the text to itself doubles it without a scalar product.
    engine.add_inplace_unit_ciphertexts(twice.get(), twice.get());
    table.set(k, engine.add_unit_ciphertext_and_double_scalar(twice.get(), -1.0));
    p = table.at(k);
  }
  // Example m = 6: T3 = 2 T2 T1 - T1, T5 = 2 T4 T1 - T3, T6 = 2 T4 T2 - T2; every index read is
  // below i or a power of two that is already set.
  for (int i = 2; i <= m; ++i) {
    if (table.at(i) != nullptr) continue;
    const std::int64_t a = top_power_of_two(i);
    auto twice = owned(engine.multiply_unit_ciphertexts_then_relinearize(table.at(a), table.at(i - a), key));
    engine.add_inplace_unit_ciphertexts(twice.get(), twice.get());
    // The subtraction builds a new entry; the doubled product is deleted once this iteration ends.
    table.set(i, engine.subtract_unit_ciphertexts(twice.get(), table.at(2 * a - i)));
  }
  return table.take();
}

// The unit basis of every unit: the k-th result holds entry k of every unit,
// in unit order.
template <class UnitBasis>
std::vector<Ciphertext*> basis_per_unit(CKKSEngine& engine, OperationFrame& frame, Ciphertext* ciphertext, int m,
                                        UnitBasis&& unit_basis) {
  CKKSEngineCore& core = engine.get_core();
  // One column per basis entry; column k collects entry k + 1 from every unit.
  std::vector<UnitList> columns(static_cast<std::size_t>(m));
  // Each unit's basis runs under its own stream index, starting from a reset and moving on after
  // each unit in unit order.
  core.reset_stream_index();
  for (int u = 0; u < ciphertext->get_unit_count(); ++u) {
    // Each call is a full public unit operation with its own checks, and it has finished when it
    // returns.
    const std::vector<UnitCiphertext*> made = unit_basis(ciphertext->get_unit(u));
    // Takes ownership of this unit's m entries, so an exception before adopt_units still deletes
    // them.
    UnitList entries(made.begin(), made.end());
    // Entry k of unit u moves to the end of column k, so column order matches unit order.
    for (std::size_t k = 0; k < columns.size(); ++k) columns[k].push_back(std::move(entries[k]));
    core.next_stream_index();
  }
  std::vector<std::unique_ptr<Ciphertext>> results;
  // Each column becomes one long text with the input's unit count; result k is basis entry k + 1.
  for (UnitList& column : columns) results.push_back(adopt_units(std::move(column)));
  return frame.finish(std::move(results));
}

UnitCiphertext* weighted_sum_operation(CKKSEngine& engine, const std::vector<UnitCiphertext*>& basis,
                                       const std::vector<std::int64_t>& weights) {
  // Goes through the public operation, so each unit sum gets its own checks and label.
  return engine.weighted_sum_unit_ciphertexts_integer(basis, weights);
}
UnitCiphertext* weighted_sum_operation(CKKSEngine& engine, const std::vector<UnitCiphertext*>& basis,
                                       const std::vector<double>& weights) {
  return engine.weighted_sum_unit_ciphertexts_double(basis, weights);
}

// Chooses which basis the shared build and evaluation paths construct.
enum class Basis { Power, Chebyshev };

// The basis of degree d = count - 1, weighted by the coefficients; the whole
// basis is built and deleted afterwards.
template <class C>
UnitCiphertext* evaluate(CKKSEngine& engine, Basis form, UnitCiphertext* x, const std::vector<C>& coefficients,
                         RelinearizationKey* key) {
  // The checks keep at least 2 coefficients, so the degree is at least 1.
  const int degree = static_cast<int>(coefficients.size() - 1);
  const std::vector<UnitCiphertext*> made = form == Basis::Power
                                                ? engine.make_power_basis_with_unit_ciphertext(x, degree, key)
                                                : engine.make_chebyshev_basis_with_unit_ciphertext(x, degree, key);
  // Owns the basis entries, so they are deleted when evaluate returns, after the weighted sum has
  // read them, even if that sum throws.
  const UnitList basis(made.begin(), made.end());
  // Reads the raw pointers in made, which stay valid because basis still owns them; the result is
  // the only new text that survives.
  return weighted_sum_operation(engine, made, coefficients);
}

template <class UnitEvaluation>
Ciphertext* evaluate_per_unit(OperationFrame& frame, Ciphertext* ciphertext, UnitEvaluation&& unit_evaluation) {
  // Unit u of the result is the public unit evaluation of unit u of the input.
  return frame.finish(frame.for_each_unit(ciphertext->get_unit_count(),
                                          [&](int u) { return unit_evaluation(ciphertext->get_unit(u)); }));
}

// The public unit operations a long text's work goes through, unit by unit.
std::vector<UnitCiphertext*> unit_basis_operation(CKKSEngine& engine, Basis form, UnitCiphertext* unit, int m,
                                                  RelinearizationKey* key) {
  // Returns the entries of a public basis operation; basis_per_unit takes ownership of them.
  return form == Basis::Power ? engine.make_power_basis_with_unit_ciphertext(unit, m, key)
                              : engine.make_chebyshev_basis_with_unit_ciphertext(unit, m, key);
}
template <class C>
UnitCiphertext* unit_evaluation_operation(CKKSEngine& engine, Basis form, UnitCiphertext* unit,
                                          const std::vector<C>& coefficients, RelinearizationKey* key) {
  // Chooses the public unit evaluation by coefficient type and basis form, so each unit is checked
  // again under the unit operation's own label.
  if constexpr (kRealWeights<C>) {
    return form == Basis::Power ? engine.evaluate_polynomial_with_unit_ciphertext_double(unit, coefficients, key)
                                : engine.evaluate_chebyshev_polynomial_with_unit_ciphertext_double(unit, coefficients,
                                                                                                   key);
  } else {
    return form == Basis::Power ? engine.evaluate_polynomial_with_unit_ciphertext_integer(unit, coefficients, key)
                                : engine.evaluate_chebyshev_polynomial_with_unit_ciphertext_integer(unit, coefficients,
                                                                                                    key);
  }
}

// Each labelled operation once for both text forms: a unit text does the
// work, a long text runs the public unit operation on each unit.
template <class Ct>
auto make_basis(CKKSEngine& engine, std::string label, Basis form, Ct* ciphertext, int max_power,
                RelinearizationKey* key) {
  // The frame holds the label; the checks read it back from frame.label, because the parameter has
  // been moved.
  OperationFrame frame(engine, std::move(label));
  check_basis(engine, frame.label, ciphertext, max_power, key);
  // A unit text builds its basis here; a long text goes through the public unit operation once per
  // unit.
  if constexpr (std::is_same_v<Ct, UnitCiphertext>) {
    return frame.finish(form == Basis::Power ? power_basis(engine, ciphertext, max_power, key)
                                             : chebyshev_basis(engine, ciphertext, max_power, key));
  } else {
    // The lambda captures form, max_power and key by reference; they outlive the loop because
    // basis_per_unit returns before make_basis does.
    return basis_per_unit(engine, frame, ciphertext, max_power, [&](UnitCiphertext* unit) {
      return unit_basis_operation(engine, form, unit, max_power, key);
    });
  }
}

template <class Ct, class W>
Ct* make_weighted_sum(CKKSEngine& engine, std::string label, const std::vector<Ct*>& basis,
                      const std::vector<W>& weights) {
  OperationFrame frame(engine, std::move(label));
  // The whole list is checked once before any unit work, and each unit sum checks its own units
  // again.
  check_weights(engine, frame.label, basis, weights);
  if constexpr (std::is_same_v<Ct, UnitCiphertext>) {
    // The unit path calls weighted_sum directly, avoiding a nested operation and a second round of
    // checks.
    return frame.finish(weighted_sum(engine, basis, weights));
  } else {
    // Result unit u is the weighted sum of unit u of every basis text, with the same weights.
    return weighted_sum_per_unit(frame, basis, [&](const std::vector<UnitCiphertext*>& units) {
      return weighted_sum_operation(engine, units, weights);
    });
  }
}

template <class Ct, class C>
Ct* make_evaluation(CKKSEngine& engine, std::string label, Basis form, Ct* ciphertext,
                    const std::vector<C>& coefficients, RelinearizationKey* key) {
  OperationFrame frame(engine, std::move(label));
  // Both forms reach this with the whole text, so a long text is checked as a whole before any
  // unit is evaluated.
  check_evaluation(engine, frame.label, ciphertext, coefficients, key);
  if constexpr (std::is_same_v<Ct, UnitCiphertext>) {
    // evaluate itself calls the public basis and weighted-sum operations, so each step runs with
    // its own label.
    return frame.finish(evaluate(engine, form, ciphertext, coefficients, key));
  } else {
    return evaluate_per_unit(frame, ciphertext, [&](UnitCiphertext* unit) {
      return unit_evaluation_operation(engine, form, unit, coefficients, key);
    });
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Checks
// ---------------------------------------------------------------------------

void CKKSEngine::check_make_power_basis_with_unit_ciphertext_inputs(const std::string& label,
                                                                    UnitCiphertext* ciphertext, int max_power,
                                                                    RelinearizationKey* relinearization_key) {
  // Runs the same checks and preparation that make_power_basis_with_unit_ciphertext runs, under
  // the label it is given.
  check_basis(*this, label, ciphertext, max_power, relinearization_key);
}

void CKKSEngine::check_make_power_basis_with_ciphertext_inputs(const std::string& label, Ciphertext* ciphertext,
                                                               int max_power,
                                                               RelinearizationKey* relinearization_key) {
  // The long-text form runs the same single-text checks, including the depth check for max_power.
  check_basis(*this, label, ciphertext, max_power, relinearization_key);
}

void CKKSEngine::check_make_chebyshev_basis_with_unit_ciphertext_inputs(const std::string& label,
                                                                        UnitCiphertext* ciphertext, int max_power,
                                                                        RelinearizationKey* relinearization_key) {
  check_basis(*this, label, ciphertext, max_power, relinearization_key);
}

void CKKSEngine::check_make_chebyshev_basis_with_ciphertext_inputs(const std::string& label, Ciphertext* ciphertext,
                                                                   int max_power,
                                                                   RelinearizationKey* relinearization_key) {
  check_basis(*this, label, ciphertext, max_power, relinearization_key);
}

void CKKSEngine::check_weighted_sum_unit_ciphertexts_integer_inputs(const std::string& label,
                                                                    const std::vector<UnitCiphertext*>& basis,
                                                                    const std::vector<std::int64_t>& weights) {
  // Runs check_weights, so the size rules, the basis codes and preparation match the weighted-sum
  // operation.
  check_weights(*this, label, basis, weights);
}

void CKKSEngine::check_weighted_sum_unit_ciphertexts_double_inputs(const std::string& label,
                                                                   const std::vector<UnitCiphertext*>& basis,
                                                                   const std::vector<double>& weights) {
  check_weights(*this, label, basis, weights);
}

void CKKSEngine::check_weighted_sum_ciphertexts_integer_inputs(const std::string& label,
                                                               const std::vector<Ciphertext*>& basis,
                                                               const std::vector<std::int64_t>& weights) {
  check_weights(*this, label, basis, weights);
}

void CKKSEngine::check_weighted_sum_ciphertexts_double_inputs(const std::string& label,
                                                              const std::vector<Ciphertext*>& basis,
                                                              const std::vector<double>& weights) {
  check_weights(*this, label, basis, weights);
}

void CKKSEngine::check_evaluate_polynomial_with_unit_ciphertext_integer_inputs(
    const std::string& label, UnitCiphertext* ciphertext, const std::vector<std::int64_t>& coefficients,
    RelinearizationKey* relinearization_key) {
  // Runs the same checks as the evaluation operation, including the depth of the coefficient
  // count.
  check_evaluation(*this, label, ciphertext, coefficients, relinearization_key);
}

void CKKSEngine::check_evaluate_polynomial_with_unit_ciphertext_double_inputs(const std::string& label,
                                                                              UnitCiphertext* ciphertext,
                                                                              const std::vector<double>& coefficients,
                                                                              RelinearizationKey* relinearization_key) {
  check_evaluation(*this, label, ciphertext, coefficients, relinearization_key);
}

void CKKSEngine::check_evaluate_polynomial_with_ciphertext_integer_inputs(
    const std::string& label, Ciphertext* ciphertext, const std::vector<std::int64_t>& coefficients,
    RelinearizationKey* relinearization_key) {
  check_evaluation(*this, label, ciphertext, coefficients, relinearization_key);
}

void CKKSEngine::check_evaluate_polynomial_with_ciphertext_double_inputs(const std::string& label,
                                                                         Ciphertext* ciphertext,
                                                                         const std::vector<double>& coefficients,
                                                                         RelinearizationKey* relinearization_key) {
  check_evaluation(*this, label, ciphertext, coefficients, relinearization_key);
}

void CKKSEngine::check_evaluate_chebyshev_polynomial_with_unit_ciphertext_integer_inputs(
    const std::string& label, UnitCiphertext* ciphertext, const std::vector<std::int64_t>& coefficients,
    RelinearizationKey* relinearization_key) {
  check_evaluation(*this, label, ciphertext, coefficients, relinearization_key);
}

void CKKSEngine::check_evaluate_chebyshev_polynomial_with_unit_ciphertext_double_inputs(
    const std::string& label, UnitCiphertext* ciphertext, const std::vector<double>& coefficients,
    RelinearizationKey* relinearization_key) {
  check_evaluation(*this, label, ciphertext, coefficients, relinearization_key);
}

void CKKSEngine::check_evaluate_chebyshev_polynomial_with_ciphertext_integer_inputs(
    const std::string& label, Ciphertext* ciphertext, const std::vector<std::int64_t>& coefficients,
    RelinearizationKey* relinearization_key) {
  check_evaluation(*this, label, ciphertext, coefficients, relinearization_key);
}

void CKKSEngine::check_evaluate_chebyshev_polynomial_with_ciphertext_double_inputs(
    const std::string& label, Ciphertext* ciphertext, const std::vector<double>& coefficients,
    RelinearizationKey* relinearization_key) {
  check_evaluation(*this, label, ciphertext, coefficients, relinearization_key);
}

// Used by both the slot sum and the all-axes sum; there is no unit-count rule, since the slot sum
// treats the text as a whole.
void CKKSEngine::check_sum_inputs(const std::string& label, Ciphertext* ciphertext, RotationKey* rotation_key) {
  validate_text(label, *ciphertext, {Code::TwoPolynomials, Code::NotNttForm, Code::NotRescaled});
  check_rotation_key_compatible(label, *rotation_key);
  check_level_against_rotation_key(label, *ciphertext, *rotation_key);
  prepare_inputs({ciphertext, rotation_key});
}

void CKKSEngine::check_stack_ciphertexts_vertically_inputs(const std::string& label,
                                                           const std::vector<Ciphertext*>& ciphertexts) {
  // An empty list has no first text to compare against, so it is refused before validation.
  if (ciphertexts.empty()) fail(label, "the input ciphertext vector is empty.");
  // The texts may differ in unit count; every other state must match so their units can share one
  // long text.
  validate_long_text_vector(label, ciphertexts,
                            {Code::SameLevel, Code::SamePolynomialCount, Code::SameNttState, Code::SameRescaledState,
                             Code::SameMultipartyState});
  // Runs only once every check has passed.
  prepare_ciphertext_vector(ciphertexts);
}

// ---------------------------------------------------------------------------
// Sums and stacking
// ---------------------------------------------------------------------------

Ciphertext* CKKSEngine::sum_ciphertext_along_axis_0(Ciphertext* ciphertext) {
  OperationFrame frame(*this, "Sum Ciphertext Along Axis 0");
  validate_text(frame.label, *ciphertext, {Code::TwoPolynomials, Code::NotNttForm, Code::NotRescaled});
  // Validation runs before preparation, so a refused text is never prepared.
  frame.prepare({ciphertext});
  // One unit needs no adding; a copy keeps the result a new text apart from the input.
  if (ciphertext->get_unit_count() == 1) return frame.finish(clone_ciphertext(ciphertext));
  // The first add creates a new text, so the input's units are never changed; later units are
  // added into it in place.
  auto sum = owned(add_unit_ciphertexts(ciphertext->get_unit(0), ciphertext->get_unit(1)));
  for (int i = 2; i < ciphertext->get_unit_count(); ++i) {
    add_inplace_unit_ciphertexts(sum.get(), ciphertext->get_unit(i));
  }
  // The result is a long text with exactly one unit, the sum of every input unit.
  UnitList units;
  units.push_back(std::move(sum));
  return frame.finish(adopt_units(std::move(units)));
}

// Rotations by 1, 2, 4, ... each added to the sum so far: after the rotation
// by a, every slot holds the sum of 2a consecutive slots.
Ciphertext* CKKSEngine::sum_ciphertext_along_axis_1(Ciphertext* ciphertext, RotationKey* rotation_key) {
  OperationFrame frame(*this, "Sum Ciphertext Along Axis 1");
  check_sum_inputs(frame.label, ciphertext, rotation_key);
  const int slots = get_slot_count();
  // With one slot there is nothing to rotate; the copy still gives a new text.
  if (slots == 1) return frame.finish(clone_ciphertext(ciphertext));
  // The rotations leave the extra top level; the running sum must lie on the
  // level they land on. Null while the sum is still the input itself.
  std::unique_ptr<Ciphertext> sum;
  if (parameters.has_one_more_level() && ciphertext->get_backend_index() == 0) {
    sum = owned(level_down_ciphertext(ciphertext, ciphertext->get_level() - 1));
  }
  // Example: 8 slots take rotations by 1, 2 and 4, three in all, and every slot ends up holding
  // the sum of 8 consecutive slots.
  for (int a = 1; a < slots; a *= 2) {
    // On the first pass with no level-down, the input is read but never owned, so it is never
    // deleted.
    Ciphertext* current = sum ? sum.get() : ciphertext;
    auto rotated = owned(rotate_ciphertext_with_rotation_key(current, rotation_key, a));
    // The current sum is added into the rotated copy, which becomes the new sum; replacing sum
    // deletes the previous one but never the input.
    add_inplace_ciphertexts(rotated.get(), current);
    sum = std::move(rotated);
  }
  return frame.finish(std::move(sum));
}

Ciphertext* CKKSEngine::sum_ciphertext_along_all_axes(Ciphertext* ciphertext, RotationKey* rotation_key) {
  OperationFrame frame(*this, "Sum Ciphertext Along All Axes");
  check_sum_inputs(frame.label, ciphertext, rotation_key);
  // Adds the units together first, so the slot sum only rotates one unit; this intermediate is
  // deleted once the slot sum has returned.
  auto units_summed = owned(sum_ciphertext_along_axis_0(ciphertext));
  // The nested slot sum repeats check_sum_inputs on the one-unit text under its own label.
  return frame.finish(sum_ciphertext_along_axis_1(units_summed.get(), rotation_key));
}

Ciphertext* CKKSEngine::stack_ciphertexts_vertically(const std::vector<Ciphertext*>& ciphertexts) {
  OperationFrame frame(*this, "Stack Ciphertexts Vertically");
  check_stack_ciphertexts_vertically_inputs(frame.label, ciphertexts);
  UnitList units;
  // Copies every unit of every text, in list order: texts of 3 and 1 units give a 4-unit result,
  // with the second text's unit at index 3.
  for (Ciphertext* text : ciphertexts) {
    for (int u = 0; u < text->get_unit_count(); ++u) units.push_back(owned(clone_unit_ciphertext(text->get_unit(u))));
  }
  return frame.finish(adopt_units(std::move(units)));
}

// ---------------------------------------------------------------------------
// Power and Chebyshev bases
// ---------------------------------------------------------------------------

std::vector<UnitCiphertext*> CKKSEngine::make_power_basis_with_unit_ciphertext(
    UnitCiphertext* ciphertext, int max_power, RelinearizationKey* relinearization_key) {
  return make_basis(*this, "Make Power Basis With Unit Ciphertext", Basis::Power, ciphertext, max_power, relinearization_key);
}

std::vector<Ciphertext*> CKKSEngine::make_power_basis_with_ciphertext(Ciphertext* ciphertext, int max_power,
                                                                      RelinearizationKey* relinearization_key) {
  return make_basis(*this, "Make Power Basis With Ciphertext", Basis::Power, ciphertext, max_power, relinearization_key);
}

std::vector<UnitCiphertext*> CKKSEngine::make_chebyshev_basis_with_unit_ciphertext(
    UnitCiphertext* ciphertext, int max_power, RelinearizationKey* relinearization_key) {
  return make_basis(*this, "Make Chebyshev Basis With Unit Ciphertext", Basis::Chebyshev, ciphertext, max_power, relinearization_key);
}

std::vector<Ciphertext*> CKKSEngine::make_chebyshev_basis_with_ciphertext(Ciphertext* ciphertext, int max_power,
                                                                          RelinearizationKey* relinearization_key) {
  return make_basis(*this, "Make Chebyshev Basis With Ciphertext", Basis::Chebyshev, ciphertext, max_power, relinearization_key);
}

// ---------------------------------------------------------------------------
// Weighted sums
// ---------------------------------------------------------------------------

UnitCiphertext* CKKSEngine::weighted_sum_unit_ciphertexts_integer(const std::vector<UnitCiphertext*>& basis,
                                                                  const std::vector<std::int64_t>& weights) {
  // The public integer operation goes through the impl entry point, and the three forms below do
  // the same.
  return weighted_sum_unit_ciphertexts_integer_impl(basis, weights);
}

UnitCiphertext* CKKSEngine::weighted_sum_unit_ciphertexts_double(const std::vector<UnitCiphertext*>& basis,
                                                                 const std::vector<double>& weights) {
  return weighted_sum_unit_ciphertexts_double_impl(basis, weights);
}

Ciphertext* CKKSEngine::weighted_sum_ciphertexts_integer(const std::vector<Ciphertext*>& basis,
                                                         const std::vector<std::int64_t>& weights) {
  return weighted_sum_ciphertexts_integer_impl(basis, weights);
}

Ciphertext* CKKSEngine::weighted_sum_ciphertexts_double(const std::vector<Ciphertext*>& basis,
                                                        const std::vector<double>& weights) {
  return weighted_sum_ciphertexts_double_impl(basis, weights);
}

UnitCiphertext* CKKSEngine::weighted_sum_unit_ciphertexts_integer_impl(const std::vector<UnitCiphertext*>& basis,
                                                                       const std::vector<std::int64_t>& weights) {
  // The integer and double impls share one label, so only the weight type tells the two apart.
  return make_weighted_sum(*this, "Weighted Sum Unit Ciphertexts", basis, weights);
}

UnitCiphertext* CKKSEngine::weighted_sum_unit_ciphertexts_double_impl(const std::vector<UnitCiphertext*>& basis,
                                                                      const std::vector<double>& weights) {
  return make_weighted_sum(*this, "Weighted Sum Unit Ciphertexts", basis, weights);
}

Ciphertext* CKKSEngine::weighted_sum_ciphertexts_integer_impl(const std::vector<Ciphertext*>& basis,
                                                              const std::vector<std::int64_t>& weights) {
  return make_weighted_sum(*this, "Weighted Sum Ciphertexts", basis, weights);
}

Ciphertext* CKKSEngine::weighted_sum_ciphertexts_double_impl(const std::vector<Ciphertext*>& basis,
                                                             const std::vector<double>& weights) {
  return make_weighted_sum(*this, "Weighted Sum Ciphertexts", basis, weights);
}

// ---------------------------------------------------------------------------
// Polynomial evaluation
// ---------------------------------------------------------------------------

UnitCiphertext* CKKSEngine::evaluate_polynomial_with_unit_ciphertext_integer(
    UnitCiphertext* ciphertext, const std::vector<std::int64_t>& coefficients,
    RelinearizationKey* relinearization_key) {
  // The public entry point forwards to its impl, and each impl runs make_evaluation; every
  // evaluation method below works the same way.
  return evaluate_polynomial_with_unit_ciphertext_integer_impl(ciphertext, coefficients, relinearization_key);
}

UnitCiphertext* CKKSEngine::evaluate_polynomial_with_unit_ciphertext_double(UnitCiphertext* ciphertext,
                                                                            const std::vector<double>& coefficients,
                                                                            RelinearizationKey* relinearization_key) {
  return evaluate_polynomial_with_unit_ciphertext_double_impl(ciphertext, coefficients, relinearization_key);
}

Ciphertext* CKKSEngine::evaluate_polynomial_with_ciphertext_integer(Ciphertext* ciphertext,
                                                                    const std::vector<std::int64_t>& coefficients,
                                                                    RelinearizationKey* relinearization_key) {
  return evaluate_polynomial_with_ciphertext_integer_impl(ciphertext, coefficients, relinearization_key);
}

Ciphertext* CKKSEngine::evaluate_polynomial_with_ciphertext_double(Ciphertext* ciphertext,
                                                                   const std::vector<double>& coefficients,
                                                                   RelinearizationKey* relinearization_key) {
  return evaluate_polynomial_with_ciphertext_double_impl(ciphertext, coefficients, relinearization_key);
}

UnitCiphertext* CKKSEngine::evaluate_chebyshev_polynomial_with_unit_ciphertext_integer(
    UnitCiphertext* ciphertext, const std::vector<std::int64_t>& coefficients,
    RelinearizationKey* relinearization_key) {
  return evaluate_chebyshev_polynomial_with_unit_ciphertext_integer_impl(ciphertext, coefficients,
                                                                         relinearization_key);
}

UnitCiphertext* CKKSEngine::evaluate_chebyshev_polynomial_with_unit_ciphertext_double(
    UnitCiphertext* ciphertext, const std::vector<double>& coefficients, RelinearizationKey* relinearization_key) {
  return evaluate_chebyshev_polynomial_with_unit_ciphertext_double_impl(ciphertext, coefficients,
                                                                        relinearization_key);
}

Ciphertext* CKKSEngine::evaluate_chebyshev_polynomial_with_ciphertext_integer(
    Ciphertext* ciphertext, const std::vector<std::int64_t>& coefficients, RelinearizationKey* relinearization_key) {
  return evaluate_chebyshev_polynomial_with_ciphertext_integer_impl(ciphertext, coefficients, relinearization_key);
}

Ciphertext* CKKSEngine::evaluate_chebyshev_polynomial_with_ciphertext_double(Ciphertext* ciphertext,
                                                                             const std::vector<double>& coefficients,
                                                                             RelinearizationKey* relinearization_key) {
  return evaluate_chebyshev_polynomial_with_ciphertext_double_impl(ciphertext, coefficients, relinearization_key);
}

UnitCiphertext* CKKSEngine::evaluate_polynomial_with_unit_ciphertext_integer_impl(
    UnitCiphertext* ciphertext, const std::vector<std::int64_t>& coefficients,
    RelinearizationKey* relinearization_key) {
  // Power-basis evaluation of a unit text with integer coefficients: the basis is built up to the
  // degree and the coefficients weight it.
  return make_evaluation(*this, "Evaluate Polynomial With Unit Ciphertext", Basis::Power, ciphertext, coefficients, relinearization_key);
}

UnitCiphertext* CKKSEngine::evaluate_polynomial_with_unit_ciphertext_double_impl(
    UnitCiphertext* ciphertext, const std::vector<double>& coefficients, RelinearizationKey* relinearization_key) {
  return make_evaluation(*this, "Evaluate Polynomial With Unit Ciphertext", Basis::Power, ciphertext, coefficients, relinearization_key);
}

Ciphertext* CKKSEngine::evaluate_polynomial_with_ciphertext_integer_impl(Ciphertext* ciphertext,
                                                                         const std::vector<std::int64_t>& coefficients,
                                                                         RelinearizationKey* relinearization_key) {
  return make_evaluation(*this, "Evaluate Polynomial With Ciphertext", Basis::Power, ciphertext, coefficients, relinearization_key);
}

Ciphertext* CKKSEngine::evaluate_polynomial_with_ciphertext_double_impl(Ciphertext* ciphertext,
                                                                        const std::vector<double>& coefficients,
                                                                        RelinearizationKey* relinearization_key) {
  return make_evaluation(*this, "Evaluate Polynomial With Ciphertext", Basis::Power, ciphertext, coefficients, relinearization_key);
}

UnitCiphertext* CKKSEngine::evaluate_chebyshev_polynomial_with_unit_ciphertext_integer_impl(
    UnitCiphertext* ciphertext, const std::vector<std::int64_t>& coefficients,
    RelinearizationKey* relinearization_key) {
  // The Chebyshev form builds T1 .. Td in place of powers; the checks and the weighted sum are the
  // same.
  return make_evaluation(*this, "Evaluate Chebyshev Polynomial With Unit Ciphertext", Basis::Chebyshev, ciphertext, coefficients, relinearization_key);
}

UnitCiphertext* CKKSEngine::evaluate_chebyshev_polynomial_with_unit_ciphertext_double_impl(
    UnitCiphertext* ciphertext, const std::vector<double>& coefficients, RelinearizationKey* relinearization_key) {
  return make_evaluation(*this, "Evaluate Chebyshev Polynomial With Unit Ciphertext", Basis::Chebyshev, ciphertext, coefficients, relinearization_key);
}

Ciphertext* CKKSEngine::evaluate_chebyshev_polynomial_with_ciphertext_integer_impl(
    Ciphertext* ciphertext, const std::vector<std::int64_t>& coefficients, RelinearizationKey* relinearization_key) {
  return make_evaluation(*this, "Evaluate Chebyshev Polynomial With Ciphertext", Basis::Chebyshev, ciphertext, coefficients, relinearization_key);
}

Ciphertext* CKKSEngine::evaluate_chebyshev_polynomial_with_ciphertext_double_impl(
    Ciphertext* ciphertext, const std::vector<double>& coefficients, RelinearizationKey* relinearization_key) {
  // A long text runs the public Chebyshev double evaluation of a unit text on each unit.
  return make_evaluation(*this, "Evaluate Chebyshev Polynomial With Ciphertext", Basis::Chebyshev, ciphertext, coefficients, relinearization_key);
}

}  // namespace korvan::fhe
