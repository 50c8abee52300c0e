// Device residency of every class with device copies, on the stand-in
// runtime with two devices: allocation, copies both ways, release, moves
// between devices, the three messages, and failures injected at every
// runtime call, after which the object must have the device copies it had
// before, and the caller's device must be current again.

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fhe/ckks/permutation_parameters.h"
#include "fhe/cuda/cuda_error.h"
#include "fhe/cuda/polynomial_cuda.h"
#include "fhe/data/bootstrap_key.h"
#include "fhe/data/conjugation_key.h"
#include "fhe/data/fixed_rotation_key.h"
#include "fhe/data/linear_transform_plan.h"
#include "fhe/data/long_text.h"
#include "fhe/data/lossy_bootstrap_key.h"
#include "fhe/data/relinearization_key.h"
#include "fhe/data/rotation_key.h"
#include "fhe/data/secret_key.h"
#include "fhe/data/small_bootstrap_key.h"
#include "fhe/data/unit_ciphertext.h"
#include "fhe/math/polynomial.h"
#include "tests/data/make_keys.h"
#include "tests/support/cuda_standin.h"
#include "tests/support/cuda_standin_fixture.h"
#include "tests/support/message_of.h"

namespace korvan::fhe {
namespace {

namespace standin = korvan::fhe::testing;
using standin::CudaCall;
using standin::message_of;
using namespace korvan::fhe::testing;

constexpr int kN = 4;

// A plan has the device operations but no device id of its own; seen here
// through the device id of its first diagonal.
class PlanAsCudaData final : public CudaData {
 public:
  explicit PlanAsCudaData(LinearTransformPlan* plan) : plan(plan) {}
  void allocate_on_device(int device_id) override { plan->allocate_on_device(device_id); }
  void free_on_device() override { plan->free_on_device(); }
  void copy_to_device(int device_id) override { plan->copy_to_device(device_id); }
  void copy_to_host() override { plan->copy_to_host(); }
  bool is_allocated_on_device() const override { return plan->is_allocated_on_device(); }
  int get_device_id() const override { return plan->get_diagonal(0, 0)->get_device_id(); }

 private:
  std::unique_ptr<LinearTransformPlan> plan;
};

// One object under test: its owner (deleting it by its concrete type), its
// device interface, every Data part (whose host polynomials are compared
// after the copies) and every table its upload gives a copy.
struct Subject {
  std::shared_ptr<void> owner;
  CudaData* data = nullptr;
  std::vector<const Data*> parts;
  std::vector<const PermutationParameters*> tables;

  std::size_t polynomial_count() const {
    std::size_t count = 0;
    for (const Data* part : parts) count += part->get_polynomials().size();
    return count;
  }
  // A block and a limb table per polynomial.
  std::size_t allocations() const { return 2 * polynomial_count(); }
  std::size_t allocations_with_tables() const { return allocations() + tables.size(); }

  std::vector<long> host_words() const {
    std::vector<long> words;
    for (const Data* part : parts) {
      for (const Polynomial* polynomial : part->get_polynomials()) {
        for (int j = 0; j < part->get_limb_count(); ++j) {
          const long* limb = polynomial->get_limb(j);
          words.insert(words.end(), limb, limb + part->get_coefficient_count());
        }
      }
    }
    return words;
  }
  void fill_host(long value) const {
    for (const Data* part : parts) {
      for (Polynomial* polynomial : part->get_polynomials()) {
        for (int j = 0; j < part->get_limb_count(); ++j) {
          for (int i = 0; i < part->get_coefficient_count(); ++i) polynomial->get_limb(j)[i] = value++;
        }
      }
    }
  }
};

template <class T>
Subject own(T* object, CudaData* data) {
  Subject subject;
  subject.owner = std::shared_ptr<T>(object);
  subject.data = data;
  return subject;
}

void add_key(Subject& s, const PermutingKey& key) {
  s.parts.push_back(key.get_key());
  s.tables.push_back(key.get_index_table());
  s.tables.push_back(key.get_sign_table());
}

void add_plan(Subject& s, const LinearTransformPlan& plan) {
  for (const auto& [giant, row] : plan.get_diagonals()) {
    for (const auto& [baby, diagonal] : row) s.parts.push_back(diagonal);
  }
}

void add_small_key(Subject& s, const SmallBootstrapKey& key) {
  s.parts.push_back(key.get_to_sparse_key());
  s.parts.push_back(key.get_from_sparse_key());
}

template <class Key>
Subject bootstrap_subject(const std::vector<int>& deltas) {
  Key* key = bootstrap_key<Key>(deltas, kN);
  Subject s = own(key, key);
  for (const auto& [delta, entry] : key->get_rotation_keys()) {
    add_key(s, *entry.first);
    s.tables.push_back(entry.second);
  }
  for (const LinearTransformPlan* plan : key->get_coefficients_to_slots_plans()) add_plan(s, *plan);
  for (const LinearTransformPlan* plan : key->get_slots_to_coefficients_plans()) add_plan(s, *plan);
  add_small_key(s, *key->get_small_key());
  return s;
}

struct Case {
  const char* name;
  Subject (*make)();
};

const Case kCases[] = {
    {"secret key",
     [] {
       auto* key = new SecretKey(make_polynomials(1, 2, kN), DataFlags::NttForm, 6, 1, 2, 1, 0, 1, 2, kN);
       Subject s = own(key, key);
       s.parts = {key};
       return s;
     }},
    {"unit ciphertext",
     [] {
       auto* text = new UnitCiphertext(make_polynomials(3, 2, kN), DataFlags{}, 6, 1, 2, 1, 0, 1, 2, kN, 1.0L);
       Subject s = own(text, text);
       s.parts = {text};
       return s;
     }},
    {"long text",
     [] {
       auto* first = new UnitCiphertext(make_polynomials(2, 1, kN), DataFlags{}, 6, 1, 2, 1, 0, 1, 1, kN, 1.0L);
       auto* second = new UnitCiphertext(make_polynomials(2, 2, kN), DataFlags{}, 6, 1, 2, 1, 0, 1, 2, kN, 1.0L);
       auto* text = new LongText<UnitCiphertext>({first, second});
       Subject s = own(text, text);
       s.parts = {first, second};
       return s;
     }},
    {"relinearization key",
     [] {
       auto* key = new RelinearizationKey(switching_key(2, 2, kN), 2);
       Subject s = own(key, key);
       s.parts = {key->get_key()};
       return s;
     }},
    {"fixed rotation key",
     [] {
       FixedRotationKey* key = fixed_rotation_key(1, 2, 2, kN);
       Subject s = own(key, key);
       add_key(s, *key);
       return s;
     }},
    {"conjugation key",
     [] {
       auto* key = new ConjugationKey(switching_key(2, 1, kN), table(kN), table(kN), 2);
       Subject s = own(key, key);
       add_key(s, *key);
       return s;
     }},
    {"rotation key",
     [] {
       auto* key = new RotationKey({fixed_rotation_key(1, 2, 1, kN), fixed_rotation_key(2, 2, 2, kN)}, 2);
       Subject s = own(key, key);
       for (const FixedRotationKey* part : key->get_keys()) add_key(s, *part);
       return s;
     }},
    {"small bootstrap key",
     [] {
       SmallBootstrapKey* key = small_bootstrap_key(kN);
       Subject s = own(key, key);
       add_small_key(s, *key);
       return s;
     }},
    {"bootstrap key",
     [] {
       return bootstrap_subject<BootstrapKey>({4, 1});
     }},
    {"lossy bootstrap key", [] { return bootstrap_subject<LossyBootstrapKey>({2}); }},
    {"linear transform plan",
     [] {
       LinearTransformPlan* stage = plan(2, kN);
       auto* view = new PlanAsCudaData(stage);
       Subject s = own(view, view);
       add_plan(s, *stage);
       return s;
     }},
};

class DataResidencyTest : public standin::CudaStandinTest {
 protected:
  void SetUp() override {
    CudaStandinTest::SetUp();
    standin::set_device_count(2);
  }
};

TEST_F(DataResidencyTest, AllocateCopyFreeAndMoveEveryClass) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Subject s = c.make();
    CudaData& data = *s.data;
    const std::vector<long> words = s.host_words();
    EXPECT_FALSE(data.is_allocated_on_device());
    EXPECT_EQ(data.get_device_id(), 0);

    // Allocation gives copies to the data parts only; the tables wait for an
    // upload.
    data.allocate_on_device(1);
    EXPECT_TRUE(data.is_allocated_on_device());
    EXPECT_EQ(data.get_device_id(), 1);
    EXPECT_EQ(standin::live_allocation_count(), s.allocations());
    for (const Data* part : s.parts) {
      for (const PolynomialCUDA* copy : part->get_device_polynomials()) EXPECT_EQ(copy->get_device_id(), 1);
    }
    data.free_on_device();
    EXPECT_FALSE(data.is_allocated_on_device());
    EXPECT_EQ(data.get_device_id(), 0);
    EXPECT_EQ(standin::live_allocation_count(), 0u);

    // Upload to device 1, then back: the host words return.
    data.copy_to_device(1);
    EXPECT_EQ(standin::live_allocation_count(), s.allocations_with_tables());
    for (const PermutationParameters* table : s.tables) {
      EXPECT_TRUE(table->get_device_copy().on_device);
      EXPECT_EQ(table->get_device_copy().device_id, 1);
    }
    s.fill_host(-7);
    data.copy_to_host();
    EXPECT_EQ(s.host_words(), words);

    // A second upload copies again without allocating, tables included.
    const std::size_t allocations = standin::call_count(CudaCall::malloc);
    s.fill_host(500);
    const std::vector<long> refreshed = s.host_words();
    data.copy_to_device(1);
    EXPECT_EQ(standin::call_count(CudaCall::malloc), allocations);
    s.fill_host(-7);
    data.copy_to_host();
    EXPECT_EQ(s.host_words(), refreshed);

    // Move to device 0 the way the engine does: back, free, upload.
    data.copy_to_host();
    data.free_on_device();
    EXPECT_EQ(standin::live_allocation_count(), 0u);
    data.copy_to_device(0);
    EXPECT_EQ(data.get_device_id(), 0);
    EXPECT_TRUE(data.is_allocated_on_device());
    EXPECT_EQ(standin::live_allocation_count(), s.allocations_with_tables());
    for (const PermutationParameters* table : s.tables) EXPECT_EQ(table->get_device_copy().device_id, 0);
    s.fill_host(-7);
    data.copy_to_host();
    EXPECT_EQ(s.host_words(), refreshed);
    EXPECT_EQ(cuda_get_device(), 0);
    // Deleting the object releases the copies it still has (fixture check).
  }
}

TEST_F(DataResidencyTest, MessagesLeaveTheObjectUnchanged) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Subject s = c.make();
    CudaData& data = *s.data;
    EXPECT_EQ(message_of([&] { data.free_on_device(); }), "Not allocated on device");
    EXPECT_EQ(message_of([&] { data.copy_to_host(); }), "Not allocated on device");
    EXPECT_EQ(standin::live_allocation_count(), 0u);

    data.copy_to_device(1);
    EXPECT_EQ(message_of([&] { data.allocate_on_device(1); }), "Already allocated on device");
    EXPECT_EQ(message_of([&] { data.allocate_on_device(0); }), "Already allocated on device");
    EXPECT_EQ(message_of([&] { data.copy_to_device(0); }), "Device id does not match the allocated device");
    EXPECT_TRUE(data.is_allocated_on_device());
    EXPECT_EQ(data.get_device_id(), 1);
    EXPECT_EQ(standin::live_allocation_count(), s.allocations_with_tables());

    data.free_on_device();
    EXPECT_EQ(message_of([&] { data.free_on_device(); }), "Not allocated on device");
    EXPECT_EQ(standin::live_allocation_count(), 0u);
  }
}

// For every operation that makes or fills device copies: a dry run counts
// the runtime calls of each kind, then each of them is made to fail in turn
// on a fresh object. Device 0 is current, the object's device is 1.
TEST_F(DataResidencyTest, AFailureAtAnyCallLeavesTheResidencyAsItWas) {
  struct Operation {
    const char* name;
    bool prepared;  // uploaded to device 1 before the operation
    void (*run)(CudaData&);
  };
  const Operation operations[] = {
      {"allocate", false, [](CudaData& d) { d.allocate_on_device(1); }},
      {"upload", false, [](CudaData& d) { d.copy_to_device(1); }},
      {"upload again", true, [](CudaData& d) { d.copy_to_device(1); }},
      {"download", true, [](CudaData& d) { d.copy_to_host(); }},
  };
  const CudaCall kinds[] = {CudaCall::get_device, CudaCall::set_device, CudaCall::malloc, CudaCall::memcpy};
  for (const Case& c : kCases) {
    for (const Operation& op : operations) {
      SCOPED_TRACE(std::string(c.name) + ", " + op.name);
      std::size_t counts[std::size(kinds)] = {};
      {
        const Subject s = c.make();
        if (op.prepared) s.data->copy_to_device(1);
        standin::clear_calls();
        op.run(*s.data);
        for (std::size_t kind = 0; kind < std::size(kinds); ++kind) counts[kind] = standin::call_count(kinds[kind]);
      }
      for (std::size_t kind = 0; kind < std::size(kinds); ++kind) {
        for (std::size_t k = 1; k <= counts[kind]; ++k) {
          SCOPED_TRACE("call kind " + std::to_string(kind) + ", call " + std::to_string(k));
          const Subject s = c.make();
          if (op.prepared) s.data->copy_to_device(1);
          const std::size_t live = standin::live_allocation_count();
          standin::fail_nth(kinds[kind], static_cast<int>(k), cudaErrorInvalidValue);
          EXPECT_EQ(message_of([&] { op.run(*s.data); }), "CUDA Error: stand-in: invalid value");
          EXPECT_EQ(cuda_get_device(), 0);
          EXPECT_EQ(standin::live_allocation_count(), live);
          EXPECT_EQ(s.data->is_allocated_on_device(), op.prepared);
          EXPECT_EQ(s.data->get_device_id(), op.prepared ? 1 : 0);
          for (const PermutationParameters* table : s.tables) {
            EXPECT_EQ(table->get_device_copy().has_copy(), op.prepared);
          }
        }
      }
    }
  }
}

// A table that has a copy somewhere else stops the upload of its key, and
// the key keeps no device copy of its own.
TEST_F(DataResidencyTest, TableCopiedElsewhereStopsTheUpload) {
  FixedRotationKey* key = fixed_rotation_key(1, 2, 1, kN);
  key->get_sign_table()->upload_to_device(0);
  EXPECT_EQ(message_of([&] { key->copy_to_device(1); }), "Already allocated on device");
  EXPECT_FALSE(key->is_allocated_on_device());
  EXPECT_FALSE(key->get_index_table()->get_device_copy().has_copy());
  EXPECT_EQ(standin::live_allocation_count(), 1u);
  EXPECT_EQ(cuda_get_device(), 0);
  delete key;
}

// A rotation key without keys has nothing to put on a device: it reports
// being there, on device 0, and its operations do nothing.
TEST_F(DataResidencyTest, RotationKeyWithoutKeys) {
  RotationKey key({}, 3);
  EXPECT_TRUE(key.is_allocated_on_device());
  EXPECT_EQ(key.get_device_id(), 0);
  key.allocate_on_device(1);
  key.copy_to_device(1);
  key.copy_to_host();
  key.free_on_device();
  EXPECT_EQ(standin::calls().size(), 0u);
}

// Deleting what owns device copies gives them all back: the fixture checks
// the device, the sanitizer build the host.
TEST_F(DataResidencyTest, DeletingReleasesEverythingOwned) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    {
      const Subject s = c.make();
      s.data->copy_to_device(1);
      EXPECT_GT(standin::live_allocation_count(), 0u);
    }
    EXPECT_EQ(standin::live_allocation_count(), 0u);
    EXPECT_EQ(cuda_get_device(), 0);
  }
}

}  // namespace
}  // namespace korvan::fhe
