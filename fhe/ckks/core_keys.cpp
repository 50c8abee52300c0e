/*
 * Builds CKKS key material: secret keys, public keys, key-switching keys and the relinearization,
 * rotation and conjugation keys built on them, plus per-party shares and the sums of those shares.
 * Every key polynomial is sampled as a ternary, Gaussian or uniform polynomial, reduced into each
 * prime limb, and moved to NTT form before any product is taken. A key-switching key holds one (b,
 * a) pair per partition, with b = a·s_to combined with noise, plus P·s_from on that partition's
 * primes only. Relinearization, rotation and conjugation keys differ only in which secret is
 * squared or permuted before that construction. Temporaries are held in scoped holders and
 * released explicitly in reverse order of creation.
 */
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "fhe/ckks/ckks_engine_core.h"
#include "fhe/ckks/scoped_release.h"
#include "fhe/data/conjugation_key.h"
#include "fhe/data/fixed_rotation_key.h"
#include "fhe/data/key_switching_key.h"
#include "fhe/data/public_key.h"
#include "fhe/data/relinearization_key.h"
#include "fhe/data/rotation_key.h"
#include "fhe/data/secret_key.h"
#include "fhe/math/number_theory.h"
#include "fhe/math/polynomial.h"
#include "fhe/math/polynomial_view.h"

namespace korvan::fhe {

namespace {

// A temporary key of one operation, released through the core (deferred
// outside "cpu" mode) however the scope ends.
template <class T, void (CKKSEngineCore::*Release)(T*)>
class HeldKey {
 public:
  // Takes charge of `key`. A null key is allowed, and then the destructor does nothing.
  HeldKey(CKKSEngineCore& core, T* key) : core(core), key(key) {}
  // Releasing here runs during stack unwinding too, so any exception is swallowed. The explicit
  // release() path lets release errors propagate instead.
  ~HeldKey() {
    if (key == nullptr) return;
    try {
      (core.*Release)(key);
    } catch (...) {
    }
  }
  // Copying is deleted so that two holders never release the same key.
  HeldKey(const HeldKey&) = delete;
  HeldKey& operator=(const HeldKey&) = delete;

  T* get() const { return key; }
  // std::exchange clears `key` before the release call runs, so the destructor won't release again
  // if that call throws.
  void release() { (core.*Release)(std::exchange(key, nullptr)); }

 private:
  // Held by reference: a holder must not outlive the core that created it.
  CKKSEngineCore& core;
  T* key;
};

using HeldSecretKey = HeldKey<SecretKey, &CKKSEngineCore::release_secret_key>;
using HeldPublicKey = HeldKey<PublicKey, &CKKSEngineCore::release_public_key>;

// Keys live in NTT form over the extended basis, that is, the level's primes plus the special
// primes.
constexpr DataFlags kKeyFlags = DataFlags::NttForm | DataFlags::ExtendedBasis;

// Partition runs are contiguous outside the power-of-two-modulus mode; there
// a run may wrap around, and is then handled one prime at a time.
bool is_ascending_run(const PartitionDescriptor& d) {
  // Compares each position with the one before it. For example, {3, 4, 5} is a run and {7, 0} is
  // not; a partition of zero or one prime counts as a run.
  for (int i = 1; i < d.prime_count; ++i) {
    if (d.prime_positions[static_cast<std::size_t>(i)] != d.prime_positions[static_cast<std::size_t>(i) - 1] + 1) {
      return false;
    }
  }
  return true;
}

// poly += t on the partition's primes only (both in [0, q) or lazily below 2q).
void add_on_partition(CKKSEngineCore& core, const Polynomial* t, Polynomial* poly, const PartitionDescriptor& d,
                      int index) {
  // A contiguous run is one call over prime_count limbs starting at first_prime, with inputs and
  // output all aligned there.
  if (is_ascending_run(d)) {
    core.mont_add_reduce_2q_to_q(t, poly, poly,
                                 {.index = index,
                                  .shift = d.first_prime,
                                  .limb_count = d.prime_count,
                                  .x_first = d.first_prime,
                                  .y_first = d.first_prime,
                                  .out_first = d.first_prime});
    return;
  }
  // A wrapped run is added one limb at a time, each call placed at that prime's own position.
  for (const std::int32_t position : d.prime_positions)
    core.mont_add_reduce_2q_to_q(t, poly, poly,
                                 {.index = index,
                                  .shift = position,
                                  .limb_count = 1,
                                  .x_first = position,
                                  .y_first = position,
                                  .out_first = position});
}

// Uniform a of a key at `index` in NTT form. Where the index borrows primes
// for a power-of-two factor, a is drawn at its coefficient-form index and
// transformed, so that the borrowed limbs hold one residue modulo 2^e.
void sample_key_uniform(CKKSEngineCore& core, Polynomial* a, int index, bool extended) {
  const CKKSParameters& parameters = core.get_parameters();
  const int coefficient_index = parameters.intt_index(index);
  // No borrowed primes at this index, so residues are sampled straight into `a` as it stands.
  if (coefficient_index == index) {
    core.sample_uniform_residues(a, index, extended);
    return;
  }
  // The temporary lives at the coefficient-form index and has that index's prime count. It is
  // NTT-transformed into `a` at the NTT index, so `a` itself is never sampled directly in this
  // case.
  ScopedRelease<Polynomial> drawn(
      core, core.new_polynomial(coefficient_index, parameters.get_prime_count(coefficient_index, extended),
                                extended ? DataFlags::ExtendedBasis : DataFlags{}));
  core.sample_uniform_residues(drawn.get(), coefficient_index, extended);
  core.ntt_polynomial(drawn.get(), a, index);
  drawn.release();
}

// Polynomial 0 of a secret key at or above `index`, over the primes of
// `index`: its leading limbs skipped, except that an index with borrowed
// primes keeps them in front (every key of that mode starts with them).
PolynomialView* secret_view(CKKSEngineCore& core, const SecretKey* sk, int index) {
  // The split view keeps the borrowed primes in front. Both views read polynomial 0 of the secret
  // key.
  if (core.get_parameters().intt_index(index) != index) return core.get_split_view(sk, 0, index);
  return core.get_view(sk, 0, index);
}

// Lets sum_shares accept any share type that exposes its key-switching key through get_key().
template <class Key>
KeySwitchingKey* switching_key_of(const Key* key) {
  return key->get_key();
}

}  // namespace

// ---------------------------------------------------------------------------
// Secret keys
// ---------------------------------------------------------------------------

SecretKey* CKKSEngineCore::create_secret_key(int level) {
  // The index comes from the wide NTT index of the level, and `limbs` counts the extended primes,
  // so the secret covers the special primes too.
  const int index = wide_ntt_index_of_level(level);
  const int limbs = parameters.get_prime_count(index, true);
  SecretKey* sk = new_secret_key(kKeyFlags, index, 1);
  Polynomial* s = get_polynomial(sk, 0);
  // The ternary sample is reduced into every limb first and only then transformed in place. The
  // NTT expects residues below q, which the reduction supplies.
  ScopedRelease<Polynomial> t(*this, sample_ternary());
  tile_unsigned_reduce_2q_to_q(t.get(), s, {.index = index, .limb_count = limbs});
  ntt_polynomial(s, s, index);
  t.release();
  return sk;
}

// Only the first N entries are read; extra coefficients are ignored, while fewer than N are
// rejected.
SecretKey* CKKSEngineCore::create_custom_secret_key(const std::vector<std::int64_t>& coefficients, int level) {
  const int index = wide_ntt_index_of_level(level);
  const int limbs = parameters.get_prime_count(index, true);
  const int n = get_coeff_count();
  if (static_cast<int>(coefficients.size()) < n) throw std::invalid_argument("A custom secret key needs N coefficients.");

  // The coefficients may be any int64: each limb gets its own true remainder,
  // written on the host, so the key is built at once on the serial executor.
  ModeFlagSuspension no_cuda = suspend_cuda();
  SecretKey* sk = nullptr;
  {
    // The thread-pool suspension ends with this block, so the device copy below runs after the
    // limbs are complete and transformed.
    ModeFlagSuspension no_pool = suspend_thread_pool();
    sk = new_secret_key(kKeyFlags, index, 1);
    Polynomial* s = sk->get_polynomial(0);
    const std::uint64_t* moduli = tables.get_moduli(index, false);
    // Each limb is filled on its own modulus, so a coefficient larger than some primes still gets
    // the correct residue in every limb.
    for (int l = 0; l < limbs; ++l) {
      const auto q = static_cast<std::int64_t>(moduli[l]);
      long* limb = s->get_limb(l);
      for (int j = 0; j < n; ++j) limb[j] = positive_mod_64(coefficients[static_cast<std::size_t>(j)], q);
    }
    ntt_polynomial(s, s, index);
  }
  // The host-built key is mirrored to the current device only when a CUDA job queue exists.
  if (cuda_job_queue) sk->copy_to_device(current_device_id());
  return sk;
}

SecretKey* CKKSEngineCore::create_sparse_secret_key(int hamming_weight, int level) {
  // The weight must lie in [1, N]. For example, with N = 16, a weight of 16 is accepted and a
  // weight of 17 or 0 throws.
  if (hamming_weight > get_coeff_count()) {
    throw std::runtime_error(
        "Create Sparse Secret Key: the given hamming weight is bigger than the coefficient count.");
  }
  if (hamming_weight < 1) {
    throw std::runtime_error("Create Sparse Secret Key: the given hamming weight is smaller than one.");
  }
  // Unlike the dense keys, this uses level_to_index rather than the wide NTT index.
  const int index = level_to_index(level);
  const int limbs = parameters.get_prime_count(index, true);
  SecretKey* sk = nullptr;
  {
    // The sparse sampler works on host memory only.
    ModeFlagSuspension no_cuda = suspend_cuda();
    // The SparseSecret flag records the key's kind alongside the usual key flags.
    sk = new_secret_key(kKeyFlags | DataFlags::SparseSecret, index, 1);
    Polynomial* s = get_polynomial(sk, 0);
    ScopedRelease<Polynomial> t(*this, sample_sparse_ternary(hamming_weight));
    tile_unsigned_reduce_2q_to_q(t.get(), s, {.index = index, .limb_count = limbs});
    ntt_polynomial(s, s, index);
    t.release();
  }
  if (cuda_job_queue) sk->copy_to_device(current_device_id());
  return sk;
}

// ---------------------------------------------------------------------------
// Public keys
// ---------------------------------------------------------------------------

PublicKey* CKKSEngineCore::create_public_key(const SecretKey* sk, int level) {
  // The public key has two polynomials (b, a) in NTT form only, without the extended flag, so both
  // span just the level's primes.
  const int index = wide_ntt_index_of_level(level);
  PublicKey* pk = new_public_key(DataFlags::NttForm, index, 2);
  auto [b, a] = get_polynomial_pair(pk);
  {
    ScopedRelease<PolynomialView> s(*this, secret_view(*this, sk, index));
    ScopedRelease<Polynomial> e(*this, sample_discrete_gaussian());
    // The noise spans only the level primes, matching b.
    ScopedRelease<Polynomial> noise(*this, secret_polynomial(new_level_polynomial(index)));
    tile_unsigned_reduce_2q_to_q(e.get(), noise.get(), {.index = index});
    ntt_polynomial(noise.get(), noise.get(), index);
    // `a` is sampled without the extended basis, matching the two polynomials of this key.
    sample_key_uniform(*this, a, index, false);
    // a·s goes into b first, and its borrowed-prime limbs are renormalized before the noise is
    // subtracted.
    mont_mult(a, s.get(), b, {.index = index});
    renormalize_borrowed_primes(b, index);
    mont_sub_reduce_2q_to_q(noise.get(), b, b, {.index = index});
    noise.release();
    e.release();
    s.release();
  }
  return pk;
}

// Samples a uniform `a` over the extended basis, as a common value that several parties can pair
// with their own secrets.
PublicKeyA* CKKSEngineCore::create_public_key_a(int level) {
  const int index = level_to_index(level);
  PublicKeyA* a = new_public_key_a(kKeyFlags, index, 1);
  sample_uniform_residues(get_polynomial(a, 0), index, true);
  return a;
}

PublicKeyB* CKKSEngineCore::create_public_key_b(const PublicKeyA* a, const SecretKey* sk, int level) {
  const int index = level_to_index(level);
  const int limbs = parameters.get_prime_count(index, true);
  // Both inputs are read from the target's primes on, whatever their level.
  const int a_skip = prime_count_difference(a->get_backend_index(), index);
  const int s_skip = prime_count_difference(sk->get_backend_index(), index);
  PublicKeyB* pb = new_public_key_b(kKeyFlags, index, 1);
  Polynomial* b = get_polynomial(pb, 0);
  ScopedRelease<Polynomial> e(*this, sample_discrete_gaussian());
  ScopedRelease<Polynomial> noise(*this, secret_polynomial(new_extended_polynomial(index)));
  tile_unsigned_reduce_2q_to_q(e.get(), noise.get(), {.index = index, .limb_count = limbs});
  ntt_polynomial(noise.get(), noise.get(), index);
  // The product takes s and `a` at their own limb offsets and writes b at the target's layout.
  mont_mult(get_polynomial(sk, 0), get_polynomial(a, 0), b,
            {.index = index, .limb_count = limbs, .x_first = s_skip, .y_first = a_skip});
  mont_sub_reduce_2q_to_q(noise.get(), b, b, {.index = index, .limb_count = limbs});
  noise.release();
  e.release();
  return pb;
}

// Builds a joint key: `a` is copied once, and b becomes the sum of all b shares. One share is
// simply copied.
PublicKey* CKKSEngineCore::create_multiparty_public_key(const std::vector<PublicKeyB*>& bs, const PublicKeyA* a,
                                                        int level) {
  if (bs.empty()) throw std::invalid_argument("A multiparty public key needs at least one half.");
  const int index = level_to_index(level);
  const int limbs = parameters.get_prime_count(index, true);
  PublicKey* pk = new_public_key(kKeyFlags | DataFlags::Multiparty, index, 2);
  auto [b, pa] = get_polynomial_pair(pk);
  copy(get_polynomial(a, 0), pa,
       {.limb_count = limbs, .x_first = prime_count_difference(a->get_backend_index(), index)});
  copy(get_polynomial(bs.front(), 0), b,
       {.limb_count = limbs, .x_first = prime_count_difference(bs.front()->get_backend_index(), index)});
  // Each later share is read from its own limb offset, and the running sum is reduced below q
  // after every addition.
  for (std::size_t i = 1; i < bs.size(); ++i) {
    mont_add_reduce_2q_to_q(
        b, get_polynomial(bs[i], 0), b,
        {.index = index, .limb_count = limbs, .y_first = prime_count_difference(bs[i]->get_backend_index(), index)});
  }
  return pk;
}

// ---------------------------------------------------------------------------
// Key-switching keys
// ---------------------------------------------------------------------------

KeySwitchingKey* CKKSEngineCore::create_key_switching_key(const SecretKey* from, const SecretKey* to, int level) {
  // Uses the wide NTT index, like secret-key creation, so the key covers the extended primes.
  const int index = wide_ntt_index_of_level(level);
  const int limbs = parameters.get_prime_count(index, true);
  const int normal_limbs = parameters.get_prime_count(index, false);
  // Each partition owns two polynomials of the key, located by key_polynomial_index(0) for b and
  // (1) for a.
  const std::vector<PartitionDescriptor> partitions = get_partition_descriptors(index, index);
  ScopedRelease<PolynomialView> from_view(*this, secret_view(*this, from, index));
  ScopedRelease<PolynomialView> to_view(*this, secret_view(*this, to, index));

  KeySwitchingKey* key = new_key_switching_key(kKeyFlags, index, 2 * static_cast<int>(partitions.size()));
  // T = P * s_from on the normal primes.
  ScopedRelease<Polynomial> t(*this, secret_polynomial(new_level_polynomial(index)));
  // mont_enter multiplies s_from by the special-prime product residues on the normal limbs only.
  // The result t is reused for every partition.
  mont_enter(from_view.get(), t.get(), table_view().get_special_product_residues(index),
             {.index = index, .limb_count = normal_limbs});
  // Each partition writes its own pair: in "parallel" mode all share stages,
  // and the sampling tasks keep their order on each generator's worker.
  RoundTemporaries<Polynomial> temporaries(*this);
  for (const PartitionDescriptor& d : partitions) {
    // Each partition uses a fresh Gaussian noise and a fresh uniform `a`; nothing sampled is
    // shared between the pairs.
    Polynomial* b = get_polynomial(key, d.key_polynomial_index(0));
    Polynomial* a = get_polynomial(key, d.key_polynomial_index(1));
    Polynomial* e = temporaries.hold(sample_discrete_gaussian());
    Polynomial* noise = temporaries.hold(secret_polynomial(new_extended_polynomial(index)));
    tile_unsigned_reduce_2q_to_q(e, noise, {.index = index, .limb_count = limbs});
    ntt_polynomial(noise, noise, index);
    // `a` is sampled over the extended basis, because b spans every limb in `limbs`.
    sample_key_uniform(*this, a, index, true);
    mont_mult(a, to_view.get(), b, {.index = index, .limb_count = limbs});
    renormalize_borrowed_primes(b, index);
    mont_sub_reduce_2q_to_q(noise, b, b, {.index = index, .limb_count = limbs});
    // t enters b only on this partition's primes, so each pair carries P·s_from on a different
    // slice of the modulus chain.
    add_on_partition(*this, t.get(), b, d, index);
    // P * s_from (P * s^2 for relinearisation) on the borrowed primes leaves
    // a lift far above 2^e there; brought back to a centred value modulo 2^e,
    // it keeps the key switch's inner product inside the borrowed primes.
    renormalize_borrowed_primes(b, index);
    // end_round frees this partition's temporaries before the next round allocates its own.
    temporaries.end_round();
  }
  // Releases run in reverse order of acquisition, with the views released last.
  temporaries.release();
  t.release();
  to_view.release();
  from_view.release();
  return key;
}

RelinearizationKey* CKKSEngineCore::create_relinearization_key(const SecretKey* sk, int level) {
  // The square has the source key's flags and index. The holder frees it even if building the
  // switching key throws.
  HeldSecretKey square(*this, new_secret_key(sk->get_flags(), sk->get_backend_index(), 1));
  Polynomial* s = get_polynomial(sk, 0);
  Polynomial* s2 = get_polynomial(square.get(), 0);
  // Squaring runs over all of the key's limbs. Its borrowed primes are renormalized just as a
  // sampled product would be.
  mont_mult(s, s, s2, {.index = sk->get_backend_index(), .limb_count = sk->get_limb_count()});
  renormalize_borrowed_primes(s2, sk->get_backend_index());
  // Switches from s² to s, so the relinearized ciphertext decrypts under s again.
  KeySwitchingKey* key = create_key_switching_key(square.get(), sk, level);
  square.release();
  return new RelinearizationKey(key, level);
}

CKKSEngineCore::PermutedSecretKey CKKSEngineCore::permute_secret_key(const SecretKey* sk, int delta, bool inverse) {
  PermutedSecretKey result;
  // The index and sign tables are built for delta itself, even when the polynomials are permuted
  // by the inverse amount.
  auto [sign, index] = tables.make_rotation_index_tables(delta);
  result.sign_table = std::move(sign);
  result.index_table = std::move(index);
  ScopedRelease<PermutationParameters> permutation(
      *this, tables.make_rotation_permutation(inverse ? get_coeff_count() / 2 - delta : delta).release());
  // The tables and the permutation are uploaded before any polynomial is permuted on the device.
  if (use_cuda) {
    result.index_table->upload_to_device(current_device_id());
    result.sign_table->upload_to_device(current_device_id());
    permutation->upload_to_device(current_device_id());
  }
  result.key.reset(new_secret_key(sk->get_flags(), sk->get_backend_index(), sk->get_polynomial_count()));
  // Every polynomial of the key is permuted across the source key's limb count into a new key of
  // the same shape.
  for (int i = 0; i < sk->get_polynomial_count(); ++i) {
    permute_polynomial(get_polynomial(sk, i), get_polynomial(result.key.get(), i),
                       permutation->get_data(use_cuda), sk->get_limb_count());
  }
  permutation.release();
  return result;
}

FixedRotationKey* CKKSEngineCore::create_fixed_rotation_key(const SecretKey* sk, int level, int delta) {
  // The target is the inversely permuted secret, and the switch runs from sk to it. The tables
  // move into the returned key.
  PermutedSecretKey rotated = permute_secret_key(sk, delta, true);
  HeldSecretKey target(*this, rotated.key.release());
  KeySwitchingKey* key = create_key_switching_key(sk, target.get(), level);
  target.release();
  return new FixedRotationKey(key, rotated.index_table.release(), rotated.sign_table.release(), delta, level);
}

ConjugationKey* CKKSEngineCore::create_conjugation_key(const SecretKey* sk, int level) {
  // Delta −1 without inversion gives the conjugated secret. Unlike rotation, the switch runs from
  // that permuted secret to sk.
  PermutedSecretKey conjugated = permute_secret_key(sk, -1, false);
  HeldSecretKey source(*this, conjugated.key.release());
  KeySwitchingKey* key = create_key_switching_key(source.get(), sk, level);
  source.release();
  return new ConjugationKey(key, conjugated.index_table.release(), conjugated.sign_table.release(), level);
}

RotationKey* CKKSEngineCore::create_rotation_key(const SecretKey* sk, int level) {
  std::vector<std::unique_ptr<FixedRotationKey>> keys;
  // Deltas are the powers of two below N/2. For example, N = 16 gives deltas 1, 2 and 4, so three
  // keys.
  for (int delta = 1; delta < get_coeff_count() / 2; delta *= 2)
    keys.emplace_back(create_fixed_rotation_key(sk, level, delta));
  std::vector<FixedRotationKey*> raw;
  // The unique_ptrs free any keys already built if a later creation throws. Ownership passes on
  // only after all keys exist.
  for (auto& key : keys) raw.push_back(key.release());
  return new RotationKey(std::move(raw), level);
}

// ---------------------------------------------------------------------------
// Multiparty shares
// ---------------------------------------------------------------------------

KeySwitchingKey* CKKSEngineCore::create_individual_key_switching_key(const SecretKey* sk, const PublicKey* pk,
                                                                    int level, bool secret_in_second) {
  // A share multiplies the joint key over the special primes too.
  if (!is_extended_basis(pk->get_flags())) {
    throw std::runtime_error("The joint public key needs the extended basis.");
  }
  barrier();
  const int index = level_to_index(level);
  const int limbs = parameters.get_prime_count(index, true);
  const int normal_limbs = parameters.get_prime_count(index, false);
  const std::vector<PartitionDescriptor> partitions = get_partition_descriptors(index, index);
  const int pk_skip = prime_count_difference(pk->get_backend_index(), index);

  // t = P·s is computed on the normal primes, as in create_key_switching_key, with the secret read
  // from its own limb offset.
  ScopedRelease<Polynomial> t(*this, secret_polynomial(new_level_polynomial(index)));
  mont_enter(
      get_polynomial(sk, 0), t.get(), table_view().get_special_product_residues(index),
      {.index = index, .limb_count = normal_limbs, .x_first = prime_count_difference(sk->get_backend_index(), index)});
  KeySwitchingKey* key = new_key_switching_key(kKeyFlags, index, 2 * static_cast<int>(partitions.size()));
  for (const PartitionDescriptor& d : partitions) {
    Polynomial* first = get_polynomial(key, d.key_polynomial_index(0));
    Polynomial* second = get_polynomial(key, d.key_polynomial_index(1));
    ScopedRelease<Polynomial> u(*this, sample_ternary());
    // One ternary u is reduced and transformed into `first`, then copied into `second`. Both
    // halves therefore start from the same u.
    tile_unsigned_reduce_2q_to_q(u.get(), first, {.index = index, .limb_count = limbs});
    ntt_polynomial(first, first, index);
    copy(first, second, {.limb_count = limbs});
    ScopedRelease<Polynomial> e1(*this, sample_discrete_gaussian());
    ScopedRelease<Polynomial> e2(*this, sample_discrete_gaussian());
    ScopedRelease<Polynomial> noise1(*this, secret_polynomial(new_extended_polynomial(index)));
    ScopedRelease<Polynomial> noise2(*this, secret_polynomial(new_extended_polynomial(index)));
    tile_unsigned_reduce_2q_to_q(e1.get(), noise1.get(), {.index = index, .limb_count = limbs});
    ntt_polynomial(noise1.get(), noise1.get(), index);
    tile_unsigned_reduce_2q_to_q(e2.get(), noise2.get(), {.index = index, .limb_count = limbs});
    ntt_polynomial(noise2.get(), noise2.get(), index);
    barrier();
    // first becomes u·pk0 and second becomes u·pk1, each read from pk's limb offset. Each is then
    // combined with its own noise by subtraction.
    mont_mult(first, get_polynomial(pk, 0), first, {.index = index, .limb_count = limbs, .y_first = pk_skip});
    mont_mult(second, get_polynomial(pk, 1), second, {.index = index, .limb_count = limbs, .y_first = pk_skip});
    mont_sub_reduce_2q_to_q(first, noise1.get(), first, {.index = index, .limb_count = limbs});
    mont_sub_reduce_2q_to_q(second, noise2.get(), second, {.index = index, .limb_count = limbs});
    // P·s goes into the second half for relinearization (true) and into the first for rotation and
    // conjugation (false), always on this partition's primes only.
    add_on_partition(*this, t.get(), secret_in_second ? second : first, d, index);
    noise2.release();
    noise1.release();
    e2.release();
    e1.release();
    u.release();
  }
  t.release();
  return key;
}

RelinearizationKey* CKKSEngineCore::create_individual_relinearization_key(const SecretKey* sk, const PublicKey* pk,
                                                                          int level) {
  // Relinearization shares place the secret term in the second polynomial of each pair.
  return new RelinearizationKey(create_individual_key_switching_key(sk, pk, level, true), level);
}

FixedRotationKey* CKKSEngineCore::create_individual_fixed_rotation_key(const SecretKey* sk, const PublicKey* pk,
                                                                       int level, int delta) {
  // Here the public key is permuted by N/2 − delta rather than the secret. The index and sign
  // tables are still built for delta.
  auto [sign, index_table] = tables.make_rotation_index_tables(delta);
  ScopedRelease<PermutationParameters> permutation(
      *this, tables.make_rotation_permutation(get_coeff_count() / 2 - delta).release());
  if (use_cuda) {
    index_table->upload_to_device(current_device_id());
    sign->upload_to_device(current_device_id());
    permutation->upload_to_device(current_device_id());
  }
  // The permuted public key has pk's flags, index and polynomial count, and it is freed even if
  // the share construction throws.
  HeldPublicKey rotated(
      *this, new_public_key(pk->get_flags(), pk->get_backend_index(), pk->get_polynomial_count()));
  for (int i = 0; i < pk->get_polynomial_count(); ++i) {
    permute_polynomial(get_polynomial(pk, i), get_polynomial(rotated.get(), i), permutation->get_data(use_cuda),
                       pk->get_limb_count());
  }
  KeySwitchingKey* key = create_individual_key_switching_key(sk, rotated.get(), level, false);
  rotated.release();
  permutation.release();
  return new FixedRotationKey(key, index_table.release(), sign.release(), delta, level);
}

ConjugationKey* CKKSEngineCore::create_individual_conjugation_key(const SecretKey* sk, const PublicKey* pk,
                                                                  int level) {
  // The conjugated secret is the share's input, while the joint public key stays unpermuted.
  PermutedSecretKey conjugated = permute_secret_key(sk, -1, false);
  HeldSecretKey source(*this, conjugated.key.release());
  KeySwitchingKey* key = create_individual_key_switching_key(source.get(), pk, level, false);
  source.release();
  return new ConjugationKey(key, conjugated.index_table.release(), conjugated.sign_table.release(), level);
}

RotationKey* CKKSEngineCore::create_individual_rotation_key(const SecretKey* sk, const PublicKey* pk, int level) {
  std::vector<std::unique_ptr<FixedRotationKey>> keys;
  // Deltas are the powers of two below the slot count. For example, 8 slots gives deltas 1, 2 and
  // 4.
  for (int delta = 1; delta < get_slot_count(); delta *= 2)
    keys.emplace_back(create_individual_fixed_rotation_key(sk, pk, level, delta));
  std::vector<FixedRotationKey*> raw;
  for (auto& key : keys) raw.push_back(key.release());
  // With one slot there is no key: the level is the requested one.
  return new RotationKey(std::move(raw), level);
}

// ---------------------------------------------------------------------------
// Combining shares
// ---------------------------------------------------------------------------

namespace {

template <class Share>
KeySwitchingKey* sum_shares(CKKSEngineCore& core, const std::vector<Share*>& shares, int level) {
  // Every share must come from the same partition layout at this level, because the sum reads
  // polynomial i of each share.
  if (shares.empty()) throw std::invalid_argument("A multiparty key needs at least one share.");
  const int index = core.level_to_index(level);
  const int limbs = core.get_parameters().get_prime_count(index, true);
  const std::vector<PartitionDescriptor> partitions = core.get_partition_descriptors(index, index);
  KeySwitchingKey* sum = core.new_key_switching_key(kKeyFlags | DataFlags::Multiparty, index,
                                                    2 * static_cast<int>(partitions.size()));
  // For each partition, the first share's b and a are copied in, and every later share is then
  // added polynomial by polynomial.
  for (const PartitionDescriptor& d : partitions) {
    for (int which = 0; which < 2; ++which) {
      const int i = d.key_polynomial_index(which);
      const KeySwitchingKey* first = switching_key_of(shares.front());
      core.copy(core.get_polynomial(first, i), core.get_polynomial(sum, i),
                {.limb_count = limbs, .x_first = core.prime_count_difference(first->get_backend_index(), index)});
    }
    core.barrier();
    for (std::size_t s = 1; s < shares.size(); ++s) {
      const KeySwitchingKey* share = switching_key_of(shares[s]);
      // Each share may sit at a higher level; its limb offset is computed once per share.
      const int skip = core.prime_count_difference(share->get_backend_index(), index);
      for (int which = 0; which < 2; ++which) {
        const int i = d.key_polynomial_index(which);
        Polynomial* target = core.get_polynomial(sum, i);
        core.mont_add_reduce_2q_to_q(target, core.get_polynomial(share, i), target,
                                     {.index = index, .limb_count = limbs, .y_first = skip});
      }
    }
  }
  return sum;
}

}  // namespace

KeySwitchingKey* CKKSEngineCore::sum_relinearization_key_shares(const std::vector<RelinearizationKey*>& shares,
                                                                int level) {
  return sum_shares(*this, shares, level);
}

KeySwitchingKey* CKKSEngineCore::sum_fixed_rotation_key_shares(const std::vector<FixedRotationKey*>& shares,
                                                               int level) {
  return sum_shares(*this, shares, level);
}

KeySwitchingKey* CKKSEngineCore::sum_conjugation_key_shares(const std::vector<ConjugationKey*>& shares, int level) {
  return sum_shares(*this, shares, level);
}

RelinearizationKey* CKKSEngineCore::create_multiparty_relinearization_key(
    const std::vector<RelinearizationKey*>& shares, int level) {
  return new RelinearizationKey(sum_relinearization_key_shares(shares, level), level);
}

FixedRotationKey* CKKSEngineCore::create_multiparty_fixed_rotation_key(const std::vector<FixedRotationKey*>& shares,
                                                                       int level) {
  // Summing first means an empty list throws before front() is read. The tables and the delta are
  // copied from the first share.
  KeySwitchingKey* sum = sum_fixed_rotation_key_shares(shares, level);
  const FixedRotationKey* first = shares.front();
  auto index_table = std::make_unique<PermutationParameters>(*first->get_index_table());
  auto sign_table = std::make_unique<PermutationParameters>(*first->get_sign_table());
  return new FixedRotationKey(sum, index_table.release(), sign_table.release(), first->get_delta(), level);
}

ConjugationKey* CKKSEngineCore::create_multiparty_conjugation_key(const std::vector<ConjugationKey*>& shares,
                                                                  int level) {
  // The emptiness check comes first here, because front() is read before the sum.
  if (shares.empty()) throw std::invalid_argument("A multiparty key needs at least one share.");
  const ConjugationKey* first = shares.front();
  auto index_table = std::make_unique<PermutationParameters>(*first->get_index_table());
  auto sign_table = std::make_unique<PermutationParameters>(*first->get_sign_table());
  KeySwitchingKey* sum = sum_conjugation_key_shares(shares, level);
  return new ConjugationKey(sum, index_table.release(), sign_table.release(), level);
}

RotationKey* CKKSEngineCore::create_multiparty_rotation_key(const std::vector<RotationKey*>& shares, int level) {
  if (shares.empty()) throw std::invalid_argument("A multiparty key needs at least one share.");
  std::vector<std::unique_ptr<FixedRotationKey>> keys;
  int i = 0;
  // The share at position i is taken to be the key for the i-th power-of-two delta. With 8 slots,
  // i runs 0 to 2.
  for (int delta = 1; delta < get_slot_count(); delta *= 2, ++i) {
    std::vector<FixedRotationKey*> round;
    for (const RotationKey* share : shares) {
      // A share with too few keys throws, and extra keys beyond the slot range are ignored.
      if (i >= share->get_key_count()) throw std::runtime_error("A rotation key share lacks a rotation.");
      round.push_back(share->get_key(i));
    }
    // Each delta's sum owns new tables, so the shares' keys stay with their callers.
    keys.emplace_back(create_multiparty_fixed_rotation_key(round, level));
  }
  std::vector<FixedRotationKey*> raw;
  for (auto& key : keys) raw.push_back(key.release());
  return new RotationKey(std::move(raw), level);
}

}  // namespace korvan::fhe
