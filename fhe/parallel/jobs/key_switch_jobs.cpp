/*
 * Splits a key switch's inner product into one task per output limb. Each column task walks the
 * digits. It brings each digit's source limb into Montgomery and NTT form in a scratch limb,
 * unless that limb is already transformed. It then accumulates the digit's products with the two
 * key limbs into out0 and out1, and can finally reduce the sums below q and return them to
 * coefficient form. split picks, for each limb i, the digit sources, the key limbs and the limb-i
 * tables.
 */
#include "fhe/parallel/jobs/key_switch_jobs.h"

#include <cstddef>
#include <utility>

#include "fhe/math/limb_cache.h"
#include "fhe/math/limb_kernels.h"
#include "fhe/math/ntt_paths.h"
#include "fhe/parallel/tasks/loop_kernels.h"

namespace korvan::fhe {

namespace {

// Lists every polynomial the tasks read, as the job's inputs: x, then x_ntt when given, then all
// of keys0 and keys1.
std::vector<const ResiduePolynomial*> operands_of(const KeySwitchProduct& p) {
  std::vector<const ResiduePolynomial*> in{p.x};
  if (p.x_ntt != nullptr) in.push_back(p.x_ntt);
  in.insert(in.end(), p.keys0.begin(), p.keys0.end());
  in.insert(in.end(), p.keys1.begin(), p.keys1.end());
  return in;
}

// Limb i of a key switch's inner product (see KeySwitchProduct).
class KeySwitchColumnTask : public Task {
 public:
  // Per digit: the source limb, whether it is in NTT form already (else it
  // is x's coefficient-form limb), and the two key limbs.
  KeySwitchColumnTask(std::vector<const long*> sources, std::vector<bool> transformed,
                      std::vector<const long*> keys0, std::vector<const long*> keys1, long* out0, long* out1,
                      std::uint64_t q, std::uint64_t qinv, std::int64_t bound, std::uint64_t square,
                      const std::uint64_t* twiddles, const std::uint64_t* inverse_twiddles,
                      std::uint64_t inverse_factor, int n, int log_n, bool reduce)
      : sources(std::move(sources)),
        transformed(std::move(transformed)),
        keys0(std::move(keys0)),
        keys1(std::move(keys1)),
        out0(out0),
        out1(out1),
        q(q),
        qinv(qinv),
        bound(bound),
        square(square),
        twiddles(twiddles),
        inverse_twiddles(inverse_twiddles),
        inverse_factor(inverse_factor),
        n(n),
        log_n(log_n),
        reduce(reduce) {}

  bool run() override {
    // One scratch limb is reused for every digit that needs converting, so a converted digit lives
    // only until the next digit overwrites it.
    long* scratch = allocate_limb(n);
    for (std::size_t d = 0; d < keys0.size(); ++d) {
      const long* digit = sources[d];
      if (!transformed[d]) {
        mont_enter_cpu(sources[d], scratch, square, q, qinv, n);
        whole_ntt_cpu(scratch, scratch, twiddles, bound, q, qinv, n, log_n);
        digit = scratch;
      }
      // The first digit sets the sums with plain products. Later digits add using bound, so the
      // sums stay in [0, 2q) until the optional reduce.
      if (d == 0) {
        mont_mult_cpu(digit, keys0[d], out0, q, qinv, n);
        mont_mult_cpu(digit, keys1[d], out1, q, qinv, n);
      } else {
        mont_mult_add_cpu(digit, keys0[d], out0, bound, q, qinv, n);
        mont_mult_add_cpu(digit, keys1[d], out1, bound, q, qinv, n);
      }
    }
    release_limb(scratch, n);
    if (reduce) {
      reduce_2q_to_q_cpu(out0, out0, q, n);
      reduce_2q_to_q_cpu(out1, out1, q, n);
    }
    // Each sum is inverse-transformed, then leaves Montgomery form scaled by inverse_factor.
    if (inverse_twiddles != nullptr) {
      for (long* out : {out0, out1}) {
        whole_intt_cpu(out, out, inverse_twiddles, bound, q, qinv, n, log_n);
        mont_enter_exit_reduce_2q_to_q_cpu(out, out, inverse_factor, q, qinv, n);
      }
    }
    return true;
  }

  std::vector<const void*> inputs() const override {
    std::vector<const void*> ids(sources.begin(), sources.end());
    ids.insert(ids.end(), keys0.begin(), keys0.end());
    ids.insert(ids.end(), keys1.begin(), keys1.end());
    return ids;
  }
  const void* output() const override { return out0; }
  std::vector<const void*> outputs() const override { return {out0, out1}; }
  bool names_its_memory() const override { return true; }
  bool runs_on_any_thread() const override { return true; }
  // Per digit an entry, a transform ((log N) / 2 passes) and two products;
  // two inverse transforms and exits to end in coefficient form. All on q.
  long long work(int words) const override {
    // Example: 2 digits with words = 4096 and log_n = 12 give 2*4096*9 = 73728, plus a conversion
    // of 2*4096*7 = 57344, for 131072 before prime_work_percent scales it.
    const long long conversion = inverse_twiddles != nullptr ? 2LL * words * (log_n / 2 + 1) : 0;
    return (static_cast<long long>(keys0.size()) * words * (log_n / 2 + 3) + conversion) * prime_work_percent(q) / 100;
  }

 private:
  std::vector<const long*> sources;
  std::vector<bool> transformed;
  std::vector<const long*> keys0;
  std::vector<const long*> keys1;
  long* out0;
  long* out1;
  std::uint64_t q;
  std::uint64_t qinv;
  std::int64_t bound;
  std::uint64_t square;
  const std::uint64_t* twiddles;
  const std::uint64_t* inverse_twiddles;
  std::uint64_t inverse_factor;
  int n;
  int log_n;
  bool reduce;
};

}  // namespace

KeySwitchProductJob::KeySwitchProductJob(KeySwitchProduct product, int n, int log_n)
    : TypeConversionJob(operands_of(product), product.out0), product(std::move(product)), n(n), log_n(log_n) {}

std::vector<std::unique_ptr<Task>> KeySwitchProductJob::split(int) const {
  const KeySwitchProduct& p = product;
  const std::size_t digits = p.first_primes.size();
  std::vector<std::unique_ptr<Task>> tasks;
  // One task per limb from first_limb to limb_count - 1.
  tasks.reserve(static_cast<std::size_t>(p.limb_count - p.first_limb));
  for (int i = p.first_limb; i < p.limb_count; ++i) {
    std::vector<const long*> sources(digits), keys0(digits), keys1(digits);
    std::vector<bool> transformed(digits);
    for (std::size_t d = 0; d < digits; ++d) {
      const int f = p.first_primes[d];
      // Only the digit whose own prime is limb i can take x_ntt's limb. Every other digit reads
      // x's coefficient limb f and converts it inside the task.
      transformed[d] = p.x_ntt != nullptr && f == i;
      sources[d] = (transformed[d] ? p.x_ntt : p.x)->get_limb(f);
      keys0[d] = p.keys0[d]->get_limb(i);
      keys1[d] = p.keys1[d]->get_limb(i);
    }
    // Twiddle tables hold n - 1 entries per limb, so limb i starts at i * (n - 1); with n = 4096,
    // limb 3 starts at 12285. Without inverse twiddles the task gets null, which skips the inverse
    // step.
    tasks.push_back(std::make_unique<KeySwitchColumnTask>(
        std::move(sources), std::move(transformed), std::move(keys0), std::move(keys1), p.out0->get_limb(i),
        p.out1->get_limb(i), p.moduli[i], p.qinv[i], static_cast<std::int64_t>(p.bounds[i]), p.squares[i],
        p.twiddles + static_cast<std::int64_t>(i) * (n - 1),
        p.inverse_twiddles == nullptr ? nullptr : p.inverse_twiddles + static_cast<std::int64_t>(i) * (n - 1),
        p.inverse_factors == nullptr ? 0 : p.inverse_factors[i], n, log_n, p.reduce));
  }
  return tasks;
}

}  // namespace korvan::fhe
