#include "fhe/data/data.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fhe/cuda/cuda_error.h"
#include "fhe/cuda/polynomial_cuda.h"
#include "fhe/data/decomposed_unit_ciphertext.h"
#include "fhe/data/key_switcher.h"
#include "fhe/data/key_switching_key.h"
#include "fhe/data/public_key.h"
#include "fhe/data/secret_key.h"
#include "fhe/data/unit_ciphertext.h"
#include "fhe/data/unit_decrypted_share.h"
#include "fhe/data/unit_plaintext.h"
#include "fhe/math/polynomial.h"
#include "tests/data/make_polynomials.h"
#include "tests/support/cuda_standin.h"
#include "tests/support/cuda_standin_fixture.h"
#include "tests/support/message_of.h"

namespace korvan::fhe {
namespace {

namespace standin = korvan::fhe::testing;
using standin::make_polynomials;
using standin::message_of;

const long double kScale40 = std::ldexp(1.0L, 40);

struct Shape {
  int polynomials;
  int limbs;
  int n;
};

// A data object of class T over fresh polynomials of the given shape; the
// words other than the shape are arbitrary but fixed.
template <class T, class... Scale>
std::unique_ptr<Data> make(Shape s, Scale... scale) {
  std::vector<Polynomial*> polynomials = make_polynomials(s.polynomials, s.limbs, s.n, 2, 1);
  const auto log_n = static_cast<std::uint8_t>(std::countr_zero(static_cast<unsigned>(s.n)));
  return std::make_unique<T>(std::move(polynomials), DataFlags::NttForm, 6, static_cast<std::uint8_t>(log_n - 1), log_n,
                             1, 1, 2, static_cast<std::uint8_t>(s.limbs), s.n, scale...);
}

// Sizes by hand: a polynomial of m limbs and N words holds 56 + 8*m*N bytes;
// a data object adds 96 and a pointer per polynomial, a unit text 16 more for
// its scale. The single-unit container is 34 + 8*P*m*N bytes, plus 4*(1 + n)
// for the scale text of plaintexts and ciphertexts (n = 27 for 2^40, 26 for 1).
TEST(DataTest, SizesOfEveryClass) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<Data>()> make;
    DataType type;
    int polynomials;
    std::uint64_t nbytes;
    std::uint64_t serialized_nbytes;
  };
  const Case cases[] = {
      {"secret key",
       [] {
         return make<SecretKey>({1, 3, 16});
       },
       DataType::SecretKey, 1, 544, 418},
      {"public key",
       [] {
         return make<PublicKey>({2, 2, 16});
       },
       DataType::PublicKey, 2, 736, 546},
      {"public key a",
       [] {
         return make<PublicKeyA>({1, 2, 8});
       },
       DataType::PublicKeyA, 1, 288, 162},
      {"public key b",
       [] {
         return make<PublicKeyB>({1, 1, 8});
       },
       DataType::PublicKeyB, 1, 224, 98},
      {"key switching key",
       [] {
         return make<KeySwitchingKey>({4, 3, 8});
       },
       DataType::KeySwitchingKey, 4, 1120, 802},
      {"key switcher",
       [] {
         return make<KeySwitcher>({2, 3, 16});
       },
       DataType::KeySwitcher, 2, 992, 802},
      {"decomposed unit ciphertext",
       [] {
         return make<DecomposedUnitCiphertext>({3, 1, 16});
       },
       DataType::DecomposedUnitCiphertext, 3, 672, 418},
      {"unit plaintext",
       [] {
         return make<UnitPlaintext>({1, 3, 16}, kScale40);
       },
       DataType::UnitPlaintext, 1, 560, 530},
      {"unit ciphertext",
       [] {
         return make<UnitCiphertext>({2, 3, 16}, kScale40);
       },
       DataType::UnitCiphertext, 2, 1008, 914},
      {"unit ciphertext of three, scale 1",
       [] {
         return make<UnitCiphertext>({3, 2, 8}, 1.0L);
       },
       DataType::UnitCiphertext, 3, 688, 526},
      {"unit decrypted share",
       [] {
         return make<UnitDecryptedShare>({1, 2, 16});
       },
       DataType::UnitDecryptedShare, 1, 432, 290},
      {"no polynomials",
       [] {
         return make<SecretKey>({0, 3, 16});
       },
       DataType::SecretKey, 0, 96, 34},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<Data> data = c.make();
    EXPECT_EQ(data->get_type(), c.type);
    EXPECT_EQ(data->get_polynomial_count(), c.polynomials);
    EXPECT_EQ(data->nbytes(), c.nbytes);
    EXPECT_EQ(data->serialized_nbytes(), c.serialized_nbytes);
  }
}

// 8*P*m*N passes 2^32 for a key-switching key of a large ring; the count is
// taken from the object's words, so polynomials without limbs will do here.
TEST(DataTest, SerializedSizeIsSixtyFourBit) {
  constexpr int kPolynomials = 80;
  constexpr int kLimbs = 80;
  constexpr int kN = 1 << 17;
  KeySwitchingKey key(make_polynomials(kPolynomials, 0, kN), DataFlags::NttForm | DataFlags::ExtendedBasis, 7, 15, 17,
                      2, 0, 20, kLimbs, kN);
  EXPECT_EQ(key.serialized_nbytes(), 34u + 8ull * kPolynomials * kLimbs * kN);
  EXPECT_EQ(key.serialized_nbytes(), 6710886434u);
  EXPECT_EQ(key.nbytes(), 96u + kPolynomials * (56u + 8u));
}

TEST(DataTest, TakesThePolynomialsOver) {
  std::vector<Polynomial*> polynomials = make_polynomials(2, 3, 16);
  const std::vector<Polynomial*> given = polynomials;
  UnitCiphertext text(std::move(polynomials), DataFlags{}, 6, 3, 4, 1, 0, 2, 3, 16, kScale40);
  EXPECT_TRUE(polynomials.empty());
  ASSERT_EQ(text.get_polynomial_count(), 2);
  EXPECT_EQ(text.get_polynomial(0), given[0]);
  EXPECT_EQ(text.get_polynomial(1), given[1]);
  EXPECT_EQ(text.get_polynomials(), given);
  EXPECT_EQ(text.get_limb_count(), 3);
  EXPECT_EQ(text.get_coefficient_count(), 16);
}

// The words as stored, read alike through the class, Data, DataInterface and
// (for texts) TextInterface; level -1 is the byte 255.
TEST(DataTest, WordsReadAlikeThroughEveryPath) {
  const DataFlags flags = DataFlags::Rescaled | DataFlags::Multiparty | DataFlags::ExtendedBasis;
  auto* text = new UnitCiphertext(make_polynomials(3, 2, 8), flags, 8, 12, 13, 2, 7, 255, 2, 8, kScale40);
  const Data& as_data = *text;
  const DataInterface& as_interface = *text;
  const TextInterface& as_text = *text;
  for (const DataInterface* words :
       {&as_interface, static_cast<const DataInterface*>(&as_data), static_cast<const DataInterface*>(&as_text)}) {
    EXPECT_EQ(words->get_flags(), flags);
    EXPECT_EQ(words->get_scheme_preset(), 8);
    EXPECT_EQ(words->get_log_slot_count(), 12);
    EXPECT_EQ(words->get_log_coefficient_count(), 13);
    EXPECT_EQ(words->get_special_prime_count(), 2);
    EXPECT_EQ(words->get_backend_index(), 7);
    EXPECT_EQ(words->get_level(), 255);
    EXPECT_EQ(words->get_polynomial_count(), 3);
  }
  EXPECT_EQ(as_text.get_scale(), kScale40);
  EXPECT_EQ(as_text.get_unit_count(), 1);
  EXPECT_EQ(as_text.get_type_name(), "unit ciphertext");
  EXPECT_EQ(as_data.get_type(), DataType::UnitCiphertext);
  delete &as_text;  // through the other base: one object, destroyed once
}

TEST(DataTest, UnitTextNamesAndScales) {
  UnitPlaintext plaintext(make_polynomials(1, 1, 4), DataFlags::Complex, 6, 1, 2, 1, 0, 1, 1, 4, 3.5L);
  UnitDecryptedShare share(make_polynomials(1, 1, 4), DataFlags{}, 6, 1, 2, 1, 0, 1, 1, 4);
  EXPECT_EQ(plaintext.get_type_name(), "unit plaintext");
  EXPECT_EQ(plaintext.get_scale(), 3.5L);
  EXPECT_TRUE(is_complex(plaintext.get_flags()));
  EXPECT_EQ(share.get_type_name(), "decrypted share");
  EXPECT_EQ(share.get_scale(), 1.0L);
  EXPECT_EQ(share.get_unit_count(), 1);
}

TEST(DataTest, SparseSecretFlagIsKept) {
  SecretKey key(make_polynomials(1, 2, 4), DataFlags::NttForm | DataFlags::ExtendedBasis | DataFlags::SparseSecret, 6,
                1, 2, 1, 0, 0, 2, 4);
  EXPECT_TRUE(is_sparse(key.get_flags()));
  EXPECT_EQ(static_cast<std::uint16_t>(key.get_flags()), 2 + 8 + 32);
}

// Device copies on the stand-in runtime: every test must give back all device
// memory, which the fixture checks.
class DataDeviceTest : public standin::CudaStandinTest {
 protected:
  void SetUp() override {
    CudaStandinTest::SetUp();
    standin::set_device_count(2);
  }
};

TEST_F(DataDeviceTest, AllocatedObjectCountsOnePointerPerDevicePolynomial) {
  auto text = make<UnitCiphertext>({2, 3, 16}, kScale40);
  text->allocate_on_device(1);
  EXPECT_TRUE(text->is_allocated_on_device());
  EXPECT_EQ(text->get_device_id(), 1);
  ASSERT_EQ(text->get_device_polynomials().size(), 2u);
  EXPECT_EQ(text->nbytes(), 1008u + 2 * 8);
  // One block of m*N words and one limb table per polynomial, made on device 1
  // with the object's words, while device 0 stays current for the caller.
  EXPECT_EQ(standin::live_allocation_count(), 4u);
  EXPECT_EQ(cuda_get_device(), 0);
  const PolynomialCUDA* device = text->get_device_polynomial(1);
  EXPECT_EQ(device->get_device_id(), 1);
  EXPECT_EQ(device->get_limb_count(), 3);
  EXPECT_EQ(device->get_coefficient_count(), 16);
  EXPECT_EQ(device->get_flags(), static_cast<std::uint16_t>(DataFlags::NttForm));
  EXPECT_EQ(device->get_backend_index(), 1);
  EXPECT_TRUE(standin::is_device_pointer(device->get_limb(2) + 15));
  EXPECT_EQ(device->get_limb(2), device->get_limb(0) + 2 * 16);
  // The destructor releases the copies.
}

TEST_F(DataDeviceTest, CopiesRoundTripLimbByLimb) {
  auto key = make<PublicKey>({2, 3, 8});
  key->copy_to_device(1);  // allocates, then uploads
  ASSERT_TRUE(key->is_allocated_on_device());
  for (int p = 0; p < 2; ++p) {
    for (int j = 0; j < 3; ++j) {
      for (int i = 0; i < 8; ++i) key->get_polynomial(p)->get_limb(j)[i] = -1;
    }
  }
  key->copy_to_host();
  for (int p = 0; p < 2; ++p) {
    for (int j = 0; j < 3; ++j) {
      for (int i = 0; i < 8; ++i) EXPECT_EQ(key->get_polynomial(p)->get_limb(j)[i], 1000L * p + 100L * j + i);
    }
  }
  // A second upload to the same device copies again without allocating.
  const std::size_t allocations = standin::call_count(standin::CudaCall::malloc);
  key->copy_to_device(1);
  EXPECT_EQ(standin::call_count(standin::CudaCall::malloc), allocations);
  EXPECT_EQ(cuda_get_device(), 0);
}

TEST_F(DataDeviceTest, ResidencyErrorsLeaveTheObjectUnchanged) {
  auto key = make<SecretKey>({1, 2, 8});
  EXPECT_EQ(message_of([&] { key->free_on_device(); }), "Not allocated on device");
  EXPECT_EQ(message_of([&] { key->copy_to_host(); }), "Not allocated on device");
  key->allocate_on_device(1);
  const PolynomialCUDA* first = key->get_device_polynomial(0);
  EXPECT_EQ(message_of([&] { key->allocate_on_device(1); }), "Already allocated on device");
  EXPECT_EQ(message_of([&] { key->copy_to_device(0); }), "Device id does not match the allocated device");
  EXPECT_EQ(key->get_device_polynomial(0), first);
  key->free_on_device();
  EXPECT_FALSE(key->is_allocated_on_device());
  EXPECT_EQ(key->get_device_id(), 0);
  EXPECT_EQ(key->nbytes(), 96u + 56 + 8 * 2 * 8 + 8);
  EXPECT_EQ(standin::live_allocation_count(), 0u);
  EXPECT_EQ(message_of([&] { key->free_on_device(); }), "Not allocated on device");
}

// A failure half way gives back, at once, the copies made so far and the
// block whose limb table could not be made: the object stays host-only.
TEST_F(DataDeviceTest, FailedAllocationLeaksNothing) {
  for (int k = 1; k <= 4; ++k) {
    SCOPED_TRACE(k);
    auto key = make<PublicKey>({2, 2, 8});
    standin::fail_nth(standin::CudaCall::malloc, k, cudaErrorMemoryAllocation);
    EXPECT_EQ(message_of([&] { key->allocate_on_device(1); }), "CUDA Error: stand-in: out of memory");
    EXPECT_FALSE(key->is_allocated_on_device());
    EXPECT_EQ(key->get_device_id(), 0);
    EXPECT_TRUE(key->get_device_polynomials().empty());
    EXPECT_EQ(standin::live_allocation_count(), 0u);
    EXPECT_EQ(cuda_get_device(), 0);
  }
}

}  // namespace
}  // namespace korvan::fhe
