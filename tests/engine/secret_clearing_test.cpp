// Secret words do not outlive their owner in freed host memory: what a
// "cpu" or "parallel" engine leaves in the calling thread's limb cache after
// making keys and encrypting holds no secret key limb, no permutation of
// one, and no draw of the secret or of noise. ("parallel" clears on its
// workers what the calling thread then frees.)

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "fhe/data/conjugation_key.h"
#include "fhe/data/public_key.h"
#include "fhe/data/relinearization_key.h"
#include "fhe/data/rotation_key.h"
#include "fhe/data/secret_key.h"
#include "fhe/math/limb_cache.h"
#include "fhe/math/polynomial.h"
#include "tests/engine/small_engine.h"

namespace korvan::fhe {
namespace {

constexpr int kN = 1 << 13;

// Every limb the calling thread's cache keeps, taken out of it. Words 0 and
// 1 of a kept limb link the cache's list; a limb handed out is the newest,
// whose word 1 is zero, so words 1..N-1 tell everything but word 0.
std::vector<long*> drain_thread_cache(int words) {
  std::vector<long*> drained;
  for (;;) {
    const std::size_t before = thread_limb_cache_bytes();
    if (before == 0) break;
    long* limb = allocate_limb(words);
    drained.push_back(limb);
    if (thread_limb_cache_bytes() >= before) break;  // made anew: none of this size is kept
  }
  return drained;
}

void give_back(std::vector<long*>& limbs, int words) {
  for (long* limb : limbs) release_limb(limb, words);
  limbs.clear();
}

TEST(SecretClearingTest, AFreedSecretPolynomialReachesTheCacheAsZeros) {
  std::vector<long*> limbs;
  {
    Polynomial secret(2, 0, 0, kN);
    secret.clear_on_release();
    for (int l = 0; l < 2; ++l) {
      std::fill_n(secret.get_limb(l), kN, 0x5eC12e7L + l);
      limbs.push_back(secret.get_limb(l));
    }
  }
  std::vector<long*> drained = drain_thread_cache(kN);
  if (!kThreadLimbCacheKeeps) GTEST_SKIP() << "limbs are really freed here";
  int seen = 0;
  for (long* limb : drained) {
    if (std::find(limbs.begin(), limbs.end(), limb) == limbs.end()) continue;
    ++seen;
    EXPECT_TRUE(std::all_of(limb + 1, limb + kN, [](long w) { return w == 0; }));
  }
  EXPECT_EQ(seen, 2);
  give_back(drained, kN);
}

// Words 1..N-1 of a limb as residues of q, sorted.
std::vector<std::uint64_t> sorted_residues(const long* limb, std::uint64_t q) {
  std::vector<std::uint64_t> r;
  for (int i = 1; i < kN; ++i) r.push_back(static_cast<std::uint64_t>(limb[i]) % q);
  std::sort(r.begin(), r.end());
  return r;
}

// Whether `sub` (N - 1 sorted values) lies within `whole` (N sorted values):
// a permutation of the whole limb less the one word the cache overwrote.
bool within(const std::vector<std::uint64_t>& sub, const std::vector<std::uint64_t>& whole) {
  std::size_t misses = 0;
  std::size_t j = 0;
  for (const std::uint64_t v : sub) {
    while (j < whole.size() && whole[j] < v) {
      ++j;
      ++misses;
    }
    if (j == whole.size() || whole[j] != v) return false;
    ++j;
  }
  return misses + (whole.size() - j) <= 1;
}

class SecretClearingInModeTest : public ::testing::TestWithParam<EngineMode> {};

TEST_P(SecretClearingInModeTest, KeysAndEncryptionLeaveNoSecretInTheLimbCache) {
  if (!kThreadLimbCacheKeeps) GTEST_SKIP() << "limbs are really freed here";
  CKKSEngine engine(testing::small_config(GetParam()));
  std::unique_ptr<SecretKey> sk(engine.create_secret_key_at_default_level());
  std::vector<std::vector<std::uint64_t>> secret_limbs;
  const std::vector<std::uint64_t> moduli = engine.get_parameters().get_level_moduli(sk->get_backend_index());
  // The keys and the text stay: freed, they would push the last operation's
  // temporaries out of the bounded cache before they are looked at.
  std::unique_ptr<PublicKey> pk(engine.create_public_key_at_default_level(sk.get()));
  std::unique_ptr<RelinearizationKey> rlk(engine.create_relinearization_key_at_default_level(sk.get()));
  std::unique_ptr<RotationKey> rk(engine.create_rotation_key_at_default_level(sk.get()));
  std::unique_ptr<ConjugationKey> ck(engine.create_conjugation_key_at_default_level(sk.get()));
  std::unique_ptr<Ciphertext> ct(engine.encrypt_double_vector_at_default_level({0.5, -0.25}, pk.get()));
  {
    const Polynomial* s = sk->get_polynomial(0);
    for (int l = 0; l < s->get_limb_count() && l < static_cast<int>(moduli.size()); ++l) {
      std::vector<std::uint64_t> whole;
      for (int i = 0; i < kN; ++i) whole.push_back(static_cast<std::uint64_t>(s->get_limb(l)[i]) % moduli[l]);
      std::sort(whole.begin(), whole.end());
      secret_limbs.push_back(std::move(whole));
    }
  }
  sk.reset();
  std::vector<long*> drained = drain_thread_cache(kN);
  ASSERT_FALSE(drained.empty()) << "nothing kept to look at";
  int zeros = 0;
  for (long* limb : drained) {
    const bool all_zero = std::all_of(limb + 1, limb + kN, [](long w) { return w == 0; });
    zeros += all_zero;
    if (all_zero) continue;
    // A ternary or Gaussian draw as integers (|x| <= 31).
    EXPECT_FALSE(std::all_of(limb + 1, limb + kN, [](long w) { return std::labs(w) <= 31; })) << "a draw";
    for (std::size_t l = 0; l < secret_limbs.size(); ++l) {
      const std::uint64_t q = moduli[l];
      // The same draw reduced to one prime.
      EXPECT_FALSE(std::all_of(limb + 1, limb + kN,
                               [&](long w) {
                                 const auto u = static_cast<std::uint64_t>(w);
                                 return u <= 31 || (u < q && q - u <= 31) ||
                                        (u >= q && u < 2 * q && (u - q <= 31 || 2 * q - u <= 31));
                               }))
          << "a draw modulo prime " << l;
      // The secret, or a rotation or conjugation of it (a permutation in NTT form).
      EXPECT_FALSE(within(sorted_residues(limb, q), secret_limbs[l])) << "the secret on prime " << l;
    }
  }
  EXPECT_GT(zeros, 0) << "no cleared secret came through the cache";
  give_back(drained, kN);
}

INSTANTIATE_TEST_SUITE_P(Modes, SecretClearingInModeTest, ::testing::Values(EngineMode::kCpu, EngineMode::kParallel),
                         [](const auto& info) { return info.param == EngineMode::kCpu ? "cpu" : "parallel"; });

}  // namespace
}  // namespace korvan::fhe
