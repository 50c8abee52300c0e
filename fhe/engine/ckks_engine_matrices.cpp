// Matrix-vector products: the slots of a ciphertext times an n x n plain
// matrix, n the slot count, by the baby-step giant-step method over the
// matrix's generalised diagonals.

#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fhe/ckks/ckks_engine_core.h"
#include "fhe/cuda/cuda_device_context.h"
#include "fhe/data/linear_transform_plan.h"
#include "fhe/data/rotation_key.h"
#include "fhe/engine/ckks_engine.h"
#include "fhe/engine/operation_frame.h"
#include "fhe/engine/operation_label.h"
#include "fhe/engine/text_workers.h"

namespace korvan::fhe {

namespace {

using Code = TextCheck;

// The product is computed in 64 bits. For n = 65536 slots, n * n = 2^32 would overflow a 32-bit
// int.
std::int64_t entry_count(const CKKSEngine& engine) {
  const std::int64_t n = engine.get_slot_count();
  return n * n;
}

// The extraction reads n * n entries; a shorter vector would be read past
// its end. Every entry is encoded into a diagonal at the text's level, a
// factor of the product as a vector's values are.
template <class T>
void check_matrix(CKKSEngine& engine, const std::string& label, const std::vector<T>& matrix, int level) {
  // Only the vector form can be checked for length. The pointer overload cannot, so a short array
  // is read past its end.
  if (static_cast<std::int64_t>(matrix.size()) < entry_count(engine)) {
    throw std::runtime_error(label_message(label, "the input matrix is too short."));
  }
  // The values are checked at the ciphertext's level with the engine's message scale, the same
  // level the plan's diagonals are encoded at.
  engine.check_values_fit(label, matrix.data(), entry_count(engine), level, engine.get_message_scale());
}
template <class T>
void check_matrix(CKKSEngine& engine, const std::string& label, const T* matrix, int level) {
  engine.check_values_fit(label, matrix, entry_count(engine), level, engine.get_message_scale());
}

UnitPlaintext* encode_diagonal(CKKSEngineCore& core, const double* values, int level) {
  // Each call encodes one slot-count run of values starting at `values` as one unit plaintext.
  return core.encode_double_buffer(values, level, false);
}
UnitPlaintext* encode_diagonal(CKKSEngineCore& core, const std::complex<double>* values, int level) {
  return core.encode_complex_buffer(values, level, false);
}

// The array of every diagonal made by the core: device memory of the current
// context in "gpu" mode, a host array otherwise.
template <class T>
void free_diagonals(CKKSEngineCore& core, T* diagonals) {
  // This must match where the core's extract call allocated the array. A mismatched free would
  // release the wrong kind of memory.
  if (core.uses_cuda()) {
    core.current_cuda_context()->free(diagonals);
  } else {
    delete[] diagonals;
  }
}

// The plan of an n x n matrix at the level: g = n >> (floor(log2 n) / 2)
// giant steps of b = n / g slots centred on 0 (c_i = b * (i - g/2) mod n),
// baby steps 0 .. b - 1, and diagonal (i, j) pre-rotated by c_i, taken from
// entries (j + b * i) * n of what `extract` (g, b) returns.
template <class T, class Extract>
LinearTransformPlan* build_plan(CKKSEngine& engine, int level, Extract&& extract) {
  CKKSEngineCore& core = engine.get_core();
  const int n = engine.get_slot_count();
  // The cast truncates log2, so floor(log2 n) is used.
  const int log_n = static_cast<int>(std::log2(static_cast<double>(n)));
  // Example with n = 8: log_n = 3, giant_count = 8 >> 1 = 4 and baby_count = 2. With n = 4096: 64
  // giant steps of 64 baby steps.
  const int giant_count = n >> (log_n / 2);
  const int baby_count = n / giant_count;
  std::vector<int> baby_deltas(static_cast<std::size_t>(baby_count));
  std::iota(baby_deltas.begin(), baby_deltas.end(), 0);
  std::vector<int> giant_deltas;
  // Adding n and taking % again keeps the delta in 0 .. n - 1 when C++ % yields a negative value.
  // With n = 8 and b = 2, i = 0 .. 3 give -4 → 4, -2 → 6, 0 and 2.
  for (int i = 0; i < giant_count; ++i) giant_deltas.push_back(((baby_count * (i - giant_count / 2)) % n + n) % n);
  LinearTransformPlan::Diagonals none;
  // The plan is made before the diagonals are extracted. If this allocation throws, no diagonal
  // array exists yet to free.
  auto plan = std::make_unique<LinearTransformPlan>(level, baby_count, giant_count, std::move(baby_deltas),
                                                    std::move(giant_deltas),
                                                    std::vector<LinearTransformPlan::GiantGroup>{}, std::move(none));
  // The extract callback returns giant_count * baby_count runs of n entries.
  T* diagonals = extract(giant_count, baby_count);
  try {
    for (int i = 0; i < giant_count; ++i) {
      for (int j = 0; j < baby_count; ++j) {
        // Run (i, j) starts at (j + b * i) * n. With n = 8 and b = 2, diagonal (1, 1) starts at
        // entry 24.
        const std::int64_t first = (static_cast<std::int64_t>(j) + static_cast<std::int64_t>(baby_count) * i) * n;
        plan->set_diagonal(i, j, encode_diagonal(core, diagonals + first, level));
      }
    }
  } catch (...) {
    free_diagonals(core, diagonals);
    throw;
  }
  // The array is freed as soon as every diagonal is encoded. The plan keeps only the encoded
  // plaintexts.
  free_diagonals(core, diagonals);
  return plan.release();
}

// The product of every unit of `ciphertext` with the plan `make_plan` builds
// at its (first unit's) level. The plan is the caller's, so that it outlives
// the frame's discard of queued work on failure.
template <class Ct, class MakePlan>
Ct* multiply_by_plan(CKKSEngine& engine, OperationFrame& frame, Ct* ciphertext, RotationKey* key,
                     std::unique_ptr<LinearTransformPlan>& plan, MakePlan&& make_plan) {
  // The plan is built at the level of the first unit and is shared by every unit of a long text.
  plan.reset(make_plan(ciphertext->get_level()));
  return frame.finish(each_unit(frame, ciphertext, [&](int i) {
    return engine.apply_linear_transform_plan(unit_of(ciphertext, i), plan.get(), key);
  }));
}

}  // namespace

// ---------------------------------------------------------------------------
// Checks
// ---------------------------------------------------------------------------

namespace {

template <class Ct>
void check_matrix_product(CKKSEngine& engine, const std::string& label, Ct* ciphertext, RotationKey* rotation_key) {
  // The ciphertext must have exactly two polynomials and a positive level.
  engine.validate_text(label, *ciphertext, {Code::TwoPolynomials, Code::PositiveLevel});
  engine.check_rotation_key_compatible(label, *rotation_key);
  // The ciphertext's level is checked against the rotation key's, since every rotation in the
  // product uses that key.
  engine.check_level_against_rotation_key(label, *ciphertext, *rotation_key);
  // The inputs are prepared through the engine directly, because these checks are also public
  // entries that run without a frame.
  engine.prepare_inputs({ciphertext, rotation_key});
}

}  // namespace

void CKKSEngine::check_multiply_matrix_and_unit_ciphertext_inputs(const std::string& label,
                                                                  UnitCiphertext* ciphertext,
                                                                  RotationKey* rotation_key) {
  // Public so that callers outside these files can run the same input checks, preparation
  // included.
  check_matrix_product(*this, label, ciphertext, rotation_key);
}

void CKKSEngine::check_multiply_matrix_and_ciphertext_inputs(const std::string& label, Ciphertext* ciphertext,
                                                             RotationKey* rotation_key) {
  check_matrix_product(*this, label, ciphertext, rotation_key);
}

// ---------------------------------------------------------------------------
// Plans
// ---------------------------------------------------------------------------

LinearTransformPlan* CKKSEngine::make_double_matrix_plan(const double* matrix, int level) {
  // The raw-pointer form has no length check. The core reads n * n entries from `matrix`.
  return build_plan<double>(*this, level, [&](int g, int b) { return core->extract_double_diagonals(matrix, g, b); });
}

LinearTransformPlan* CKKSEngine::make_complex_double_matrix_plan(const std::complex<double>* matrix, int level) {
  return build_plan<std::complex<double>>(
      *this, level, [&](int g, int b) { return core->extract_complex_double_diagonals(matrix, g, b); });
}

LinearTransformPlan* CKKSEngine::make_double_matrix_vector_plan(const std::vector<double>& matrix, int level) {
  if (static_cast<std::int64_t>(matrix.size()) < entry_count(*this)) {
    // Throws std::invalid_argument without an operation label. The labelled product path checks
    // the length earlier, with check_matrix.
    throw std::invalid_argument("The given matrix is too short.");
  }
  return build_plan<double>(
      *this, level, [&](int g, int b) { return core->extract_double_diagonals_from_vector(matrix, g, b); });
}

LinearTransformPlan* CKKSEngine::make_complex_double_matrix_vector_plan(
    const std::vector<std::complex<double>>& matrix, int level) {
  if (static_cast<std::int64_t>(matrix.size()) < entry_count(*this)) {
    throw std::invalid_argument("The given matrix is too short.");
  }
  return build_plan<std::complex<double>>(
      *this, level, [&](int g, int b) { return core->extract_complex_double_diagonals_from_vector(matrix, g, b); });
}

LinearTransformPlan* CKKSEngine::make_double_matrix_vector_plan_from_matrix(const RowMajorMatrix<double>& matrix,
                                                                           int level) {
  // Forwards the matrix's entry vector, so the length check of the vector form applies to it.
  return make_double_matrix_vector_plan(matrix.get_entries(), level);
}

LinearTransformPlan* CKKSEngine::make_complex_double_matrix_vector_plan_from_matrix(
    const RowMajorMatrix<std::complex<double>>& matrix, int level) {
  return make_complex_double_matrix_vector_plan(matrix.get_entries(), level);
}

// R[j] = x rotated by baby step j; per giant step i, s = sum over j of
// R[j] * D(i, j), rotated by c_i and accumulated. Since D(i, j) holds the
// diagonal row - column = c_i + j pre-rotated by c_i, slot r of the result is
// sum over s of A[r][s] * x[s].
UnitCiphertext* CKKSEngine::apply_linear_transform_plan(UnitCiphertext* ciphertext, LinearTransformPlan* plan,
                                                        RotationKey* rotation_key) {
  // The batch call returns one rotation per baby delta, in order, so rotated[j] is x rotated by j.
  const std::vector<UnitCiphertext*> made =
      batch_rotate_unit_ciphertext_with_rotation_key(ciphertext, rotation_key, plan->get_baby_deltas());
  // Each raw result is owned as soon as it is returned. Every baby rotation is freed when the
  // method returns or throws.
  const std::vector<std::unique_ptr<UnitCiphertext>> rotated(made.begin(), made.end());
  std::unique_ptr<UnitCiphertext> result;
  for (int i = 0; i < plan->get_giant_step_count(); ++i) {
    std::unique_ptr<UnitCiphertext> sum;
    // The first product becomes the sum. Later products are added into it in place, which saves
    // one addition per giant step.
    for (int j = 0; j < plan->get_baby_step_count(); ++j) {
      auto product = owned(multiply_unit_ciphertext_and_unit_plaintext(rotated[j].get(), plan->get_diagonal(i, j)));
      if (sum) {
        add_inplace_unit_ciphertexts(sum.get(), product.get());
      } else {
        sum = std::move(product);
      }
    }
    // Each giant sum is rotated by c_i. With n = 8 that is 4, 6, 0, 2 for i = 0 .. 3.
    auto step = owned(rotate_unit_ciphertext_with_rotation_key(sum.get(), rotation_key, plan->get_giant_deltas()[i],
                                                               true));
    if (result) {
      add_inplace_unit_ciphertexts(result.get(), step.get());
    } else {
      result = std::move(step);
    }
  }
  // The caller owns the result. There is at least one giant step, since n >> (floor(log2 n) / 2) ≥
  // 1 for n ≥ 1.
  return result.release();
}

// ---------------------------------------------------------------------------
// Products: each written once for both text forms; the named operations are
// thin entries. A long text's units share one plan.
// ---------------------------------------------------------------------------

namespace {

// The plan of each kind of caller matrix.
LinearTransformPlan* plan_of(CKKSEngine& engine, const double* matrix, int level) {
  return engine.make_double_matrix_plan(matrix, level);
}
LinearTransformPlan* plan_of(CKKSEngine& engine, const std::complex<double>* matrix, int level) {
  return engine.make_complex_double_matrix_plan(matrix, level);
}
LinearTransformPlan* plan_of(CKKSEngine& engine, const std::vector<double>& matrix, int level) {
  return engine.make_double_matrix_vector_plan(matrix, level);
}
LinearTransformPlan* plan_of(CKKSEngine& engine, const std::vector<std::complex<double>>& matrix, int level) {
  return engine.make_complex_double_matrix_vector_plan(matrix, level);
}

void check_product_inputs(CKKSEngine& engine, const std::string& label, UnitCiphertext* ciphertext,
                          RotationKey* rotation_key) {
  // Overload resolution on the ciphertext type chooses the public check for the unit or long form.
  engine.check_multiply_matrix_and_unit_ciphertext_inputs(label, ciphertext, rotation_key);
}
void check_product_inputs(CKKSEngine& engine, const std::string& label, Ciphertext* ciphertext,
                          RotationKey* rotation_key) {
  engine.check_multiply_matrix_and_ciphertext_inputs(label, ciphertext, rotation_key);
}

template <class Matrix, class Ct>
Ct* matrix_product(CKKSEngine& engine, std::string label, const Matrix& matrix, Ct* ciphertext,
                   RotationKey* rotation_key) {
  // The plan is declared before the frame, so it is destroyed after the frame. On failure, the
  // plan outlives the frame's discard of queued work that reads its diagonals.
  std::unique_ptr<LinearTransformPlan> plan;
  OperationFrame frame(engine, std::move(label));
  // The input checks prepare the ciphertext and the key. The matrix check and the plan building
  // follow.
  check_product_inputs(engine, frame.label, ciphertext, rotation_key);
  // For vectors, the short-length error is raised here, labelled, before the plan builders'
  // unlabelled length check is reached.
  check_matrix(engine, frame.label, matrix, ciphertext->get_level());
  // make_plan is called with the ciphertext's own level, the same level the matrix values were
  // checked at.
  return multiply_by_plan(engine, frame, ciphertext, rotation_key, plan,
                          [&](int level) { return plan_of(engine, matrix, level); });
}

}  // namespace

UnitCiphertext* CKKSEngine::multiply_double_matrix_and_unit_ciphertext(const double* matrix,
                                                                       UnitCiphertext* ciphertext,
                                                                       RotationKey* rotation_key) {
  return matrix_product(*this, "Multiply Double Matrix And Unit Ciphertext", matrix, ciphertext, rotation_key);
}

UnitCiphertext* CKKSEngine::multiply_complex_double_matrix_and_unit_ciphertext(const std::complex<double>* matrix,
                                                                               UnitCiphertext* ciphertext,
                                                                               RotationKey* rotation_key) {
  return matrix_product(*this, "Multiply Complex Double Matrix And Unit Ciphertext", matrix, ciphertext,
                        rotation_key);
}

UnitCiphertext* CKKSEngine::multiply_double_matrix_vector_and_unit_ciphertext(const std::vector<double>& matrix,
                                                                              UnitCiphertext* ciphertext,
                                                                              RotationKey* rotation_key) {
  return matrix_product(*this, "Multiply Double Matrix Vector And Unit Ciphertext", matrix, ciphertext,
                        rotation_key);
}

UnitCiphertext* CKKSEngine::multiply_complex_double_matrix_vector_and_unit_ciphertext(
    const std::vector<std::complex<double>>& matrix, UnitCiphertext* ciphertext, RotationKey* rotation_key) {
  return matrix_product(*this, "Multiply Complex Double Matrix Vector And Unit Ciphertext", matrix, ciphertext,
                        rotation_key);
}

Ciphertext* CKKSEngine::multiply_double_matrix_and_ciphertext(const double* matrix, Ciphertext* ciphertext,
                                                              RotationKey* rotation_key) {
  // Each public long-ciphertext product forwards to its _impl variant, which sets the operation
  // label.
  return multiply_double_matrix_and_ciphertext_impl(matrix, ciphertext, rotation_key);
}

Ciphertext* CKKSEngine::multiply_complex_double_matrix_and_ciphertext(const std::complex<double>* matrix,
                                                                      Ciphertext* ciphertext,
                                                                      RotationKey* rotation_key) {
  return multiply_complex_double_matrix_and_ciphertext_impl(matrix, ciphertext, rotation_key);
}

Ciphertext* CKKSEngine::multiply_double_matrix_vector_and_ciphertext(const std::vector<double>& matrix,
                                                                     Ciphertext* ciphertext,
                                                                     RotationKey* rotation_key) {
  return multiply_double_matrix_vector_and_ciphertext_impl(matrix, ciphertext, rotation_key);
}

Ciphertext* CKKSEngine::multiply_complex_double_matrix_vector_and_ciphertext(
    const std::vector<std::complex<double>>& matrix, Ciphertext* ciphertext, RotationKey* rotation_key) {
  return multiply_complex_double_matrix_vector_and_ciphertext_impl(matrix, ciphertext, rotation_key);
}

Ciphertext* CKKSEngine::multiply_double_matrix_and_ciphertext_impl(const double* matrix, Ciphertext* ciphertext,
                                                                   RotationKey* rotation_key) {
  return matrix_product(*this, "Multiply Double Matrix And Ciphertext", matrix, ciphertext, rotation_key);
}

Ciphertext* CKKSEngine::multiply_complex_double_matrix_and_ciphertext_impl(const std::complex<double>* matrix,
                                                                           Ciphertext* ciphertext,
                                                                           RotationKey* rotation_key) {
  return matrix_product(*this, "Multiply Complex Double Matrix And Ciphertext", matrix, ciphertext, rotation_key);
}

Ciphertext* CKKSEngine::multiply_double_matrix_vector_and_ciphertext_impl(const std::vector<double>& matrix,
                                                                          Ciphertext* ciphertext,
                                                                          RotationKey* rotation_key) {
  return matrix_product(*this, "Multiply Double Matrix Vector And Ciphertext", matrix, ciphertext, rotation_key);
}

Ciphertext* CKKSEngine::multiply_complex_double_matrix_vector_and_ciphertext_impl(
    const std::vector<std::complex<double>>& matrix, Ciphertext* ciphertext, RotationKey* rotation_key) {
  return matrix_product(*this, "Multiply Complex Double Matrix Vector And Ciphertext", matrix, ciphertext,
                        rotation_key);
}

}  // namespace korvan::fhe
