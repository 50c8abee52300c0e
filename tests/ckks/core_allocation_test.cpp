// The engine core's polynomials, data factories, views, residency and
// deferred release.

#include <gtest/gtest.h>

#include <complex>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "fhe/cuda/cuda_job_queue.h"
#include "fhe/cuda/polynomial_cuda.h"
#include "fhe/data/decomposed_unit_ciphertext.h"
#include "fhe/data/key_switcher.h"
#include "fhe/data/key_switching_key.h"
#include "fhe/data/public_key.h"
#include "fhe/data/secret_key.h"
#include "fhe/data/unit_ciphertext.h"
#include "fhe/data/unit_decrypted_share.h"
#include "fhe/data/unit_plaintext.h"
#include "fhe/math/complex_double_polynomial.h"
#include "fhe/math/polynomial_view.h"
#include "tests/ckks/core_test_support.h"
#include "tests/support/cuda_standin_fixture.h"

namespace korvan::fhe {
namespace {

using testing::make_core;

// Pairs a core factory method with the DataType it must produce; unit_text marks the types that
// the test casts to UnitText so it can check the scale.
struct Factory {
  const char* name;
  DataType type;
  std::function<Data*(CKKSEngineCore&, DataFlags, int, int)> make;
  bool unit_text;
};

// Unit plaintext and unit ciphertext get the scale 2^45. The decrypted share factory takes no
// scale, and the test expects it to report 1.
const Factory kFactories[] = {
    {"secret key", DataType::SecretKey,
     [](CKKSEngineCore& c, DataFlags f, int i, int p) -> Data* { return c.new_secret_key(f, i, p); }, false},
    {"public key", DataType::PublicKey,
     [](CKKSEngineCore& c, DataFlags f, int i, int p) -> Data* { return c.new_public_key(f, i, p); }, false},
    {"public key a", DataType::PublicKeyA,
     [](CKKSEngineCore& c, DataFlags f, int i, int p) -> Data* { return c.new_public_key_a(f, i, p); }, false},
    {"public key b", DataType::PublicKeyB,
     [](CKKSEngineCore& c, DataFlags f, int i, int p) -> Data* { return c.new_public_key_b(f, i, p); }, false},
    {"key switching key", DataType::KeySwitchingKey,
     [](CKKSEngineCore& c, DataFlags f, int i, int p) -> Data* { return c.new_key_switching_key(f, i, p); }, false},
    {"unit plaintext", DataType::UnitPlaintext,
     [](CKKSEngineCore& c, DataFlags f, int i, int p) -> Data* { return c.new_unit_plaintext(f, i, p, 0x1p45L); },
     true},
    {"unit ciphertext", DataType::UnitCiphertext,
     [](CKKSEngineCore& c, DataFlags f, int i, int p) -> Data* { return c.new_unit_ciphertext(f, i, p, 0x1p45L); },
     true},
    {"unit decrypted share", DataType::UnitDecryptedShare,
     [](CKKSEngineCore& c, DataFlags f, int i, int p) -> Data* { return c.new_unit_decrypted_share(f, i, p); }, true},
    {"key switcher", DataType::KeySwitcher,
     [](CKKSEngineCore& c, DataFlags f, int i, int p) -> Data* { return c.new_key_switcher(f, i, p); }, false},
    {"decomposed unit ciphertext", DataType::DecomposedUnitCiphertext,
     [](CKKSEngineCore& c, DataFlags f, int i, int p) -> Data* { return c.new_decomposed_unit_ciphertext(f, i, p); },
     false},
};

// Flags, backend index and polynomial count passed to each factory.
struct Shape {
  DataFlags flags;
  int index;
  int polynomials;
};

// Levels and limb counts follow the Rescaled and ExtendedBasis bits.
const Shape kShapes[] = {
    {DataFlags{}, 0, 2},
    {DataFlags::Rescaled | DataFlags::Complex, 2, 1},
    {DataFlags::ExtendedBasis | DataFlags::NttForm, 1, 3},
    {DataFlags::Rescaled, 3, 2},
};

// Expected level and limb count are derived from the core's own parameters using the same flags,
// so the test follows the parameter tables instead of hard-coding numbers.
void expect_shape(const CKKSEngineCore& core, const Data& data, DataType type, const Shape& shape) {
  const CKKSParameters& parameters = core.get_parameters();
  // The Rescaled bit selects which level an index maps to, and the ExtendedBasis bit on the next
  // line selects the limb count.
  const int level = parameters.index_to_level(shape.index, is_rescaled(shape.flags));
  const int limbs = parameters.get_prime_count(shape.index, is_extended_basis(shape.flags));
  EXPECT_EQ(data.get_type(), type);
  EXPECT_EQ(data.get_flags(), shape.flags);
  EXPECT_EQ(data.get_backend_index(), shape.index);
  // The level is narrowed to uint8_t because Data returns it in that width.
  EXPECT_EQ(data.get_level(), static_cast<std::uint8_t>(level));
  EXPECT_EQ(data.get_limb_count(), limbs);
  EXPECT_EQ(data.get_coefficient_count(), core.get_coeff_count());
  EXPECT_EQ(data.get_polynomial_count(), shape.polynomials);
  EXPECT_EQ(data.get_scheme_preset(), static_cast<std::uint8_t>(parameters.get_scheme_preset()));
  EXPECT_EQ(data.get_log_slot_count(), core.get_log_slot_count());
  EXPECT_EQ(data.get_log_coefficient_count(), core.get_log_coeff_count());
  EXPECT_EQ(data.get_special_prime_count(), parameters.get_special_prime_count());
  // Each polynomial must repeat the container's limb count, flags, index and ring size.
  for (int p = 0; p < shape.polynomials; ++p) {
    const Polynomial* poly = data.get_polynomial(p);
    EXPECT_EQ(poly->get_limb_count(), limbs);
    // Polynomial flags come back as a uint16_t, so the DataFlags enum is cast to that width before
    // the comparison.
    EXPECT_EQ(poly->get_flags(), static_cast<std::uint16_t>(shape.flags));
    EXPECT_EQ(poly->get_backend_index(), shape.index);
    EXPECT_EQ(poly->get_coefficient_count(), core.get_coeff_count());
  }
}

// Crosses every factory with every shape: 10 factories by 4 shapes give 40 objects, each checked
// in full.
TEST(CoreAllocationTest, FactoriesGiveTypeFlagsLevelAndLimbs) {
  auto core = make_core(6, 13, EngineMode::kCpu, 1);
  for (const Factory& factory : kFactories) {
    for (const Shape& shape : kShapes) {
      SCOPED_TRACE(std::string(factory.name) + " at index " + std::to_string(shape.index));
      // The factory returns a raw pointer, and unique_ptr takes ownership of it.
      std::unique_ptr<Data> data(factory.make(*core, shape.flags, shape.index, shape.polynomials));
      expect_shape(*core, *data, factory.type, shape);
      // The core runs in cpu mode, so no factory places its data on a device.
      EXPECT_FALSE(data->is_allocated_on_device());
      if (factory.unit_text) {
        const long double expected = factory.type == DataType::UnitDecryptedShare ? 1.0L : 0x1p45L;
        EXPECT_EQ(dynamic_cast<const UnitText&>(*data).get_scale(), expected);
      }
    }
  }
}

TEST(CoreAllocationTest, PolynomialShapes) {
  auto core = make_core(6, 14, EngineMode::kCpu, 2);
  const CKKSParameters& parameters = core->get_parameters();
  const int n = core->get_coeff_count();
  // The unique_ptr members free each polynomial when the array goes out of scope.
  const struct {
    const char* name;
    std::unique_ptr<Polynomial> poly;
    int limbs;
    int index;
    DataFlags flags;
  } cases[] = {
      {"level", std::unique_ptr<Polynomial>(core->new_level_polynomial(2)), parameters.get_prime_count(2, false), 2,
       DataFlags{}},
      {"extended", std::unique_ptr<Polynomial>(core->new_extended_polynomial(2)), parameters.get_prime_count(2, true),
       2, DataFlags::ExtendedBasis},
      {"special", std::unique_ptr<Polynomial>(core->new_special_polynomial()), 2, 0, DataFlags{}},
      {"single limb", std::unique_ptr<Polynomial>(core->new_single_limb_polynomial()), 1, 0, DataFlags{}},
      {"no limbs", std::unique_ptr<Polynomial>(core->new_polynomial(1, 0, DataFlags::Complex)), 0, 1,
       DataFlags::Complex},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.poly->get_limb_count(), c.limbs);
    EXPECT_EQ(c.poly->get_backend_index(), c.index);
    EXPECT_EQ(c.poly->get_flags(), static_cast<std::uint16_t>(c.flags));
    EXPECT_EQ(c.poly->get_coefficient_count(), n);
  }
  std::unique_ptr<ComplexDoublePolynomial> complex(core->new_complex_double_polynomial(16));
  // All 16 complex entries are expected to start at zero.
  for (int j = 0; j < 16; ++j) EXPECT_EQ(complex->get_data()[j], std::complex<double>(0, 0));
}

TEST(CoreAllocationTest, ViewsSkipThePrimesBetweenTwoIndices) {
  auto core = make_core(6, 14, EngineMode::kCpu);
  std::unique_ptr<UnitCiphertext> ct(core->new_unit_ciphertext(DataFlags{}, 1, 2, 1.0L));
  for (const int index : {1, 2, 4}) {
    // The number of leading primes dropped when a text at index 1 is viewed at a later index.
    const int skip = core->prime_count_difference(1, index);
    auto [v0, v1] = core->get_view_pair(ct.get(), index);
    std::unique_ptr<PolynomialView> first(v0), second(v1);
    ASSERT_EQ(first->get_limb_count(), ct->get_limb_count() - skip) << index;
    for (int i = 0; i < first->get_limb_count(); ++i) {
      // View limbs are the source's own limb pointers shifted by skip, so the views alias the
      // ciphertext rather than copy it.
      EXPECT_EQ(first->get_limb(i), ct->get_polynomial(0)->get_limb(i + skip));
      EXPECT_EQ(second->get_limb(i), ct->get_polynomial(1)->get_limb(i + skip));
    }
  }
  // A split view taken at index 1 of this ciphertext is expected to throw std::out_of_range.
  EXPECT_THROW(core->get_split_view(ct.get(), 0, 1), std::out_of_range);
}

TEST(CoreAllocationTest, SplitViewsPutTheBorrowedLimbsFirst) {
  auto core = make_core(9, 14, EngineMode::kCpu);
  const CKKSParameters& parameters = core->get_parameters();
  // A wide NTT-form text and the NTT index of a lower level.
  const int source = parameters.ntt_index(parameters.wide_index(parameters.level_to_index(5)));
  const int index = parameters.ntt_index(parameters.level_to_index(4));
  std::unique_ptr<UnitCiphertext> ct(core->new_unit_ciphertext(DataFlags::NttForm, source, 1, 1.0L));
  std::unique_ptr<PolynomialView> view(core->get_split_view(ct.get(), 0, index));
  const int k = parameters.get_borrowed_prime_count(index);
  const int skip = core->prime_count_difference(source, index);
  const Polynomial* poly = ct->get_polynomial(0);
  ASSERT_EQ(view->get_limb_count(), poly->get_limb_count() - skip);
  for (int i = 0; i < view->get_limb_count(); ++i)
    EXPECT_EQ(view->get_limb(i), poly->get_limb(i < k ? i : i + skip)) << i;
  EXPECT_EQ(view->get_backend_index(), index);
  // The view shares the polynomial's buffer and reports the target index.
  EXPECT_EQ(view->get_data(), poly->get_data());
}

TEST(CoreAllocationTest, ClonesCopyEveryWordInEachMode) {
  for (const EngineMode mode : {EngineMode::kCpu, EngineMode::kParallel}) {
    auto core = make_core(6, 13, mode);
    std::unique_ptr<UnitCiphertext> ct(
        core->new_unit_ciphertext(DataFlags::Complex | DataFlags::Rescaled, 1, 3, 0x1p33L));
    // A fixed seed keeps the random residues the same on every run.
    std::mt19937_64 rng(11);
    for (int p = 0; p < 3; ++p)
      testing::fill_residues(*ct->get_polynomial(p), testing::moduli_of(*core, 1, false), rng);
    std::unique_ptr<UnitCiphertext> copy(core->clone_unit_ciphertext(ct.get()));
    std::unique_ptr<UnitPlaintext> pt(core->new_unit_plaintext(DataFlags{}, 2, 1, 0x1p20L));
    testing::fill_residues(*pt->get_polynomial(0), testing::moduli_of(*core, 2, false), rng);
    std::unique_ptr<UnitPlaintext> pt_copy(core->clone_unit_plaintext(pt.get()));
    // Flushing before any words are read makes sure all queued clone work has finished in parallel
    // mode.
    core->flush();
    EXPECT_EQ(copy->get_flags(), ct->get_flags());
    EXPECT_EQ(copy->get_scale(), ct->get_scale());
    EXPECT_EQ(copy->get_level(), ct->get_level());
    for (int p = 0; p < 3; ++p) {
      // Different buffers holding equal words show that the clone is a deep copy.
      EXPECT_NE(copy->get_polynomial(p)->get_data(), ct->get_polynomial(p)->get_data());
      EXPECT_EQ(testing::words_of(*copy->get_polynomial(p)), testing::words_of(*ct->get_polynomial(p)));
    }
    EXPECT_EQ(testing::words_of(*pt_copy->get_polynomial(0)), testing::words_of(*pt->get_polynomial(0)));
    EXPECT_EQ(pt_copy->get_scale(), 0x1p20L);
  }
}

// Notes its own destruction.
class TrackedPolynomial : public Polynomial {
 public:
  // Holds a reference to the caller's flag, so that bool must outlive the polynomial.
  TrackedPolynomial(bool& deleted, int limbs, int n) : Polynomial(limbs, 0, 0, n), deleted(deleted) {}
  // Lets the test observe exactly when the core deletes a released polynomial.
  ~TrackedPolynomial() override { deleted = true; }

 private:
  bool& deleted;
};

TEST(CoreAllocationTest, ReleasedTemporariesGoAfterTheWorkThatReadsThem) {
  for (const EngineMode mode : {EngineMode::kCpu, EngineMode::kParallel}) {
    auto core = make_core(6, 13, mode);
    const int n = core->get_coeff_count();
    bool deleted = false;
    // Allocated with new because release_polynomial takes ownership; the test never deletes it
    // itself.
    auto* source = new TrackedPolynomial(deleted, 2, n);
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < n; ++j) source->get_limb(i)[j] = 1000 * i + j;
    Polynomial target(2, 0, 0, n);
    core->copy(source, &target, {.limb_count = 2});
    core->release_polynomial(source);
    // "cpu" mode has run the copy and frees at once; "parallel" mode frees in
    // the flush, after the copy has read the source.
    EXPECT_EQ(deleted, mode == EngineMode::kCpu);
    // After the flush both modes have freed the source, and the copied values can be checked.
    core->flush();
    EXPECT_TRUE(deleted);
    EXPECT_EQ(target.get_limb(1)[5], 1005);
  }
}

class CoreAllocationGpuTest : public testing::CudaStandinTest {
 protected:
  void SetUp() override {
    testing::CudaStandinTest::SetUp();
    testing::set_device_count(2);
    CKKSConfig config = testing::core_config(6, 13, EngineMode::kGpu, 1, 32);
    core = std::make_unique<CKKSEngineCore>(config);
  }
  void TearDown() override {
    core.reset();
    testing::CudaStandinTest::TearDown();
  }
  std::unique_ptr<CKKSEngineCore> core;
};

TEST_F(CoreAllocationGpuTest, PolynomialsAndDataLiveOnTheDevice) {
  std::unique_ptr<Polynomial> poly(core->new_level_polynomial(1));
  auto* device = dynamic_cast<PolynomialCUDA*>(poly.get());
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->get_context(), core->current_cuda_context());
  for (int i = 0; i < poly->get_limb_count(); ++i) {
    EXPECT_TRUE(testing::is_device_pointer(poly->get_limb(i)));
    // Limbs are contiguous on the device: limb i begins i·n words after limb 0.
    EXPECT_EQ(poly->get_limb(i), poly->get_limb(0) + i * core->get_coeff_count());
  }
  std::unique_ptr<UnitCiphertext> ct(core->new_unit_ciphertext(DataFlags{}, 1, 2, 1.0L));
  EXPECT_TRUE(ct->is_allocated_on_device());
  EXPECT_EQ(ct->get_device_id(), 0);
  // For data on the device, get_polynomial returns the device-side polynomial.
  EXPECT_EQ(core->get_polynomial(ct.get(), 1), ct->get_device_polynomial(1));
  // In gpu mode the release becomes one queued job instead of an immediate delete; the flush then
  // runs it.
  core->release_polynomial(poly.release());
  EXPECT_EQ(core->get_cuda_job_queue()->get_jobs().size(), 1u);
  core->flush();
}

TEST_F(CoreAllocationGpuTest, InputsAreBroughtToTheEngineDevice) {
  auto host_only =
      std::make_unique<UnitPlaintext>(std::vector<Polynomial*>{new Polynomial(2, 0, 2, core->get_coeff_count())},
                                      DataFlags{}, 6, 12, 13, 1, 2, 0, 2, core->get_coeff_count(), 1.0L);
  core->ensure_on_device(*host_only);
  EXPECT_TRUE(host_only->is_allocated_on_device());
  EXPECT_EQ(host_only->get_device_id(), 0);

  // Already there: nothing is copied again.
  testing::clear_calls();
  // The call counter is cleared first, so a zero memcpy count shows that this second call copied
  // nothing.
  core->ensure_on_device(*host_only);
  EXPECT_EQ(testing::call_count(testing::CudaCall::memcpy), 0u);

  // On another device: brought back and moved.
  std::unique_ptr<UnitCiphertext> elsewhere(core->new_unit_ciphertext(DataFlags{}, 2, 1, 1.0L));
  // Frees the copy on device 0 and places it on device 1, so ensure_on_device has to move it back
  // to the engine's device 0.
  elsewhere->free_on_device();
  elsewhere->copy_to_device(1);
  core->ensure_on_device(*elsewhere);
  EXPECT_TRUE(elsewhere->is_allocated_on_device());
  EXPECT_EQ(elsewhere->get_device_id(), 0);
}

}  // namespace
}  // namespace korvan::fhe
