#include "fhe/data/long_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fhe/data/unit_ciphertext.h"
#include "fhe/data/unit_decrypted_share.h"
#include "fhe/data/unit_plaintext.h"
#include "tests/data/make_polynomials.h"
#include "tests/support/cuda_standin.h"
#include "tests/support/cuda_standin_fixture.h"

namespace korvan::fhe {
namespace {

namespace standin = korvan::fhe::testing;
using standin::make_polynomials;

const long double kScale40 = std::ldexp(1.0L, 40);

UnitCiphertext* ciphertext(int polynomials, int limbs, std::uint8_t level, std::uint16_t index, DataFlags flags,
                           long double scale) {
  return new UnitCiphertext(make_polynomials(polynomials, limbs, 16), flags, 6, 3, 4, 1, index, level,
                            static_cast<std::uint8_t>(limbs), 16, scale);
}

TEST(LongTextTest, RefusesToHoldNoUnit) {
  try {
    LongText<UnitCiphertext> text(std::vector<UnitCiphertext*>{});
    FAIL() << "built an empty long text";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "A long text needs at least one unit.");
  }
  EXPECT_THROW(LongText<UnitPlaintext>({}), std::invalid_argument);
}

// Every DataInterface answer and the scale come from unit 0, even where a later
// unit differs; the unit count from the list.
TEST(LongTextTest, AnswersWithItsFirstUnit) {
  const DataFlags first_flags = DataFlags::NttForm | DataFlags::Complex;
  LongText<UnitCiphertext> text({ciphertext(2, 3, 2, 1, first_flags, kScale40),
                                 ciphertext(3, 2, 1, 2, DataFlags::Rescaled, 1.0L),
                                 ciphertext(2, 3, 2, 1, first_flags, kScale40)});
  const TextInterface& as_text = text;
  const DataInterface& as_interface = text;
  for (const DataInterface* words : {&as_interface, static_cast<const DataInterface*>(&as_text)}) {
    EXPECT_EQ(words->get_flags(), first_flags);
    EXPECT_EQ(words->get_level(), 2);
    EXPECT_EQ(words->get_backend_index(), 1);
    EXPECT_EQ(words->get_polynomial_count(), 2);
    EXPECT_EQ(words->get_scheme_preset(), 6);
    EXPECT_EQ(words->get_log_slot_count(), 3);
    EXPECT_EQ(words->get_log_coefficient_count(), 4);
    EXPECT_EQ(words->get_special_prime_count(), 1);
  }
  EXPECT_EQ(as_text.get_scale(), kScale40);
  EXPECT_EQ(as_text.get_unit_count(), 3);
  EXPECT_EQ(text.get_unit(1)->get_level(), 1);
  EXPECT_EQ(text.get_units().size(), 3u);
}

TEST(LongTextTest, TypeNames) {
  LongText<UnitPlaintext> plaintext(
      {new UnitPlaintext(make_polynomials(1, 1, 4), DataFlags{}, 6, 1, 2, 1, 0, 0, 1, 4, kScale40)});
  LongText<UnitCiphertext> ciphertexts({ciphertext(2, 1, 0, 0, DataFlags{}, kScale40)});
  LongText<UnitDecryptedShare> shares(
      {new UnitDecryptedShare(make_polynomials(1, 1, 4), DataFlags{}, 6, 1, 2, 1, 0, 0, 1, 4)});
  EXPECT_EQ(plaintext.get_type_name(), "plaintext");
  EXPECT_EQ(ciphertexts.get_type_name(), "ciphertext");
  EXPECT_EQ(shares.get_type_name(), "decrypted share");
  EXPECT_EQ(shares.get_unit(0)->get_type_name(), "decrypted share");
}

// nbytes: 112 + per unit (its nbytes + 8). serialized_nbytes: one 14-byte
// header + per unit (its own container - 14). Unit figures as in data_test:
// a ciphertext of 2x3x16 words and scale 2^40 is 1008 / 914 bytes, one of
// 3x2x16 and scale 1 is 96 + 3*(56 + 256 + 8) + 16 = 1072 / 34 + 768 + 108 = 910,
// a share of 1x2x16 is 432 / 290.
TEST(LongTextTest, Sizes) {
  struct Case {
    const char* name;
    std::vector<UnitCiphertext*> (*units)();
    std::uint64_t nbytes;
    std::uint64_t serialized_nbytes;
  };
  const Case cases[] = {
      {"one unit", [] { return std::vector<UnitCiphertext*>{ciphertext(2, 3, 1, 0, DataFlags{}, kScale40)}; },
       112 + 1008 + 8, 914},
      {"two units",
       [] {
         return std::vector<UnitCiphertext*>{ciphertext(2, 3, 1, 0, DataFlags{}, kScale40),
                                             ciphertext(3, 2, 1, 0, DataFlags{}, 1.0L)};
       },
       112 + 1008 + 8 + 1072 + 8, 14 + (914 - 14) + (910 - 14)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LongText<UnitCiphertext> text(c.units());
    EXPECT_EQ(text.nbytes(), c.nbytes);
    EXPECT_EQ(text.serialized_nbytes(), c.serialized_nbytes);
  }
  LongText<UnitDecryptedShare> shares(
      {new UnitDecryptedShare(make_polynomials(1, 2, 16), DataFlags{}, 6, 3, 4, 1, 0, 0, 2, 16),
       new UnitDecryptedShare(make_polynomials(1, 2, 16), DataFlags{}, 6, 3, 4, 1, 0, 0, 2, 16)});
  EXPECT_EQ(shares.nbytes(), 112u + 2 * (432 + 8));
  EXPECT_EQ(shares.serialized_nbytes(), 14u + 2 * (290 - 14));
}

// Units and their device copies go with the long text, deleted through
// TextInterface as the Python layer does. The host side is checked by the
// sanitizer build's leak checker, the device side by the stand-in.
class LongTextDeviceTest : public standin::CudaStandinTest {
 protected:
  void SetUp() override {
    CudaStandinTest::SetUp();
    standin::set_device_count(2);
  }
};

TEST_F(LongTextDeviceTest, DeletingFreesEverythingItOwns) {
  TextInterface* text = new LongText<UnitCiphertext>(
      {ciphertext(2, 3, 1, 0, DataFlags{}, kScale40), ciphertext(3, 2, 1, 0, DataFlags{}, kScale40)});
  static_cast<LongText<UnitCiphertext>*>(text)->copy_to_device(1);
  EXPECT_EQ(standin::live_allocation_count(), 2u * (2 + 3));
  delete text;
  EXPECT_EQ(standin::live_allocation_count(), 0u);
}

TEST_F(LongTextDeviceTest, DeviceOperationsReachEveryUnit) {
  LongText<UnitCiphertext> text(
      {ciphertext(2, 1, 0, 0, DataFlags{}, kScale40), ciphertext(2, 1, 0, 0, DataFlags{}, kScale40)});
  text.get_unit(0)->allocate_on_device(1);
  // The first unit is on device 1, the second nowhere.
  EXPECT_FALSE(text.is_allocated_on_device());
  EXPECT_EQ(text.get_device_id(), 1);
  text.get_unit(0)->free_on_device();

  text.allocate_on_device(1);
  EXPECT_TRUE(text.is_allocated_on_device());
  EXPECT_TRUE(text.get_unit(1)->is_allocated_on_device());
  EXPECT_EQ(text.nbytes(), 112u + 2 * (96 + 2 * (56 + 128 + 8) + 16 + 2 * 8 + 8));
  text.copy_to_host();  // every unit has copies to read from
  text.free_on_device();
  EXPECT_FALSE(text.get_unit(1)->is_allocated_on_device());
  EXPECT_EQ(text.get_device_id(), 0);
  EXPECT_THROW(text.free_on_device(), std::runtime_error);
}

}  // namespace
}  // namespace korvan::fhe
