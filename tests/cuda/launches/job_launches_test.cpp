// Every job the CUDA queue builds, flushed through the real queue, its real
// launch and launcher, and run by the stand-in's emulator: the launches it
// makes (kernel, grid, block, shared memory, stream) are those of its kernel
// family, and the bytes it leaves equal those of its CPU tasks, word for word.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fhe/cuda/complex_double_polynomial_cuda.h"
#include "fhe/cuda/cuda_device_context.h"
#include "fhe/cuda/cuda_job_queue.h"
#include "fhe/cuda/double_polynomial_cuda.h"
#include "fhe/cuda/polynomial_cuda.h"
#include "fhe/math/decode_parameters.h"
#include "fhe/math/diagonal_extraction.h"
#include "fhe/math/random_sampler.h"
#include "fhe/math/rns_conversion.h"
#include "fhe/math/rns_element.h"
#include "fhe/parallel/jobs/sampling_jobs.h"
#include "tests/cuda/job_twins.h"
#include "tests/support/cuda_standin.h"
#include "tests/support/cuda_standin_fixture.h"

namespace korvan::fhe {
namespace {

namespace standin = korvan::fhe::testing;
using standin::Complex;
using standin::CudaCall;
using standin::kLimbs;
using standin::kM;
using standin::kN;
using standin::kPolyLimbs;
using standin::World;

// Neither N = 64 nor M = 16 is a multiple of 24 (64 = 2 * 24 + 16, and 16 < 24), so every launch
// has threads or elements left over, and a kernel that assumed whole blocks of work would leave
// bytes that differ from the CPU tasks'.
constexpr int kThreadsPerBlock = 24;   // divides neither N nor M
// Passed to every queue built here and checked as grid.y of each NTT and INTT launch in
// expected_launches.
constexpr int kGridSizeMultiplier = 3;  // divides no limb's butterfly count

// A device array that goes back to its context on destruction.
template <class T>
class DeviceCopy {
 public:
  // Allocates n uninitialised elements through the context; nothing is on the device until upload
  // is called.
  DeviceCopy(CudaDeviceContext* context, int n) : context(context), n(n), data(context->allocate<T>(n)) {}
  // Frees through the same context, so the context must outlive every DeviceCopy made from it.
  ~DeviceCopy() { context->free(data); }
  // Copying is deleted because two copies would free the same array twice.
  DeviceCopy(const DeviceCopy&) = delete;
  DeviceCopy& operator=(const DeviceCopy&) = delete;

  // Both directions move exactly n elements, so the host array must hold at least n.
  void upload(const T* host) { context->copy_to_device(host, data, n); }
  void download(T* host) { context->copy_to_host(data, host, n); }
  T* get() const { return data; }

 private:
  CudaDeviceContext* context;
  int n;
  T* data;
};

// Builds a device polynomial whose limbs all live in one block.
std::unique_ptr<PolynomialCUDA> device_polynomial(CudaDeviceContext* context) {
  // The block is kPolyLimbs * kN longs and limb i starts at i * kN, so limb 0's pointer is the
  // block itself; the refused-launch test relies on this to check that the block was freed.
  long* block = context->allocate<long>(kPolyLimbs * kN);
  std::vector<long*> limbs;
  for (int i = 0; i < kPolyLimbs; ++i) limbs.push_back(block + i * kN);
  return std::make_unique<PolynomialCUDA>(limbs, 0, 0, kN, context);
}

// The host world's twin in device memory, every operand of the same size.
// The host array that copy_to_polynomial reads stays on the host.
class DeviceWorld {
 public:
  // Members are initialised in declaration order, and context is declared first, so it is already
  // set when the polynomials and copies below use it. Each device operand takes its size from the
  // matching host operand.
  DeviceWorld(CudaDeviceContext* context, World& host)
      : context(context),
        host(host),
        x(device_polynomial(context)),
        y(device_polynomial(context)),
        out(device_polynomial(context)),
        dx(host.dx.get_coefficient_count(), context),
        dout(host.dout.get_coefficient_count(), context),
        slots(host.slots.get_coefficient_count(), context),
        fft_vector(host.fft_vector.get_coefficient_count(), context),
        complex_slots(host.complex_slots.get_coefficient_count(), context),
        q(context, size(host.q)),
        qinv(context, size(host.qinv)),
        bound(context, size(host.bound)),
        c(context, size(host.c)),
        half(context, size(host.half)),
        twiddles(context, size(host.twiddles)),
        slot_index(context, size(host.slot_index)),
        after_index(context, size(host.after_index)),
        scalars(context, size(host.scalars)),
        index(context, size(host.index)),
        sign(context, size(host.sign)),
        rx(context, size(host.rx)),
        rout(context, size(host.rout)),
        cx(context, size(host.cx)),
        cout(context, size(host.cout)),
        roots(context, size(host.roots)) {
    // Only these read-only tables are copied in here, once; move() never copies them in either
    // direction. rx, rout, cx, cout and roots travel only through upload() and download().
    q.upload(host.q.data());
    qinv.upload(host.qinv.data());
    bound.upload(host.bound.data());
    c.upload(host.c.data());
    half.upload(host.half.data());
    twiddles.upload(host.twiddles.data());
    slot_index.upload(host.slot_index.data());
    after_index.upload(host.after_index.data());
    scalars.upload(host.scalars.data());
    index.upload(host.index.data());
    sign.upload(host.sign.data());
  }

  // Every pointer is into device memory except .source, which stays in host memory. All of them
  // are valid only while this DeviceWorld lives.
  standin::Operands operands() {
    return {.x = x.get(), .y = y.get(), .out = out.get(),
            .q = q.get(), .qinv = qinv.get(), .bound = bound.get(), .c = c.get(), .half = half.get(),
            .twiddles = twiddles.get(), .scalars = scalars.get(), .source = host.source.data(),
            .index = index.get(), .sign = sign.get(), .slot_index = slot_index.get(),
            .after_index = after_index.get(), .dx = &dx, .dout = &dout, .slots = &slots,
            .complex_slots = &complex_slots, .fft_vector = &fft_vector, .rx = rx.get(), .rout = rout.get(),
            .cx = cx.get(), .cout = cout.get(), .roots = roots.get()};
  }

  // The host world's values in, and back out into the host world.
  void upload() { move(true); }
  // Overwrites the host world's polynomials, double, complex and raw operands with the device
  // contents, so a digest taken afterwards reflects what the device wrote.
  void download() { move(false); }

 private:
  // Narrows to int because DeviceCopy counts its elements as an int.
  template <class T>
  static int size(const std::vector<T>& v) {
    return static_cast<int>(v.size());
  }

  // A single routine serves both directions: in copies host to device, otherwise device to host,
  // over the same list of operands, so upload and download always cover the same set.
  void move(bool in) {
    auto rows = [this, in](auto* device, auto* host_row, int n) {
      if (in) {
        context->copy_to_device(host_row, device, n);
      } else {
        context->copy_to_host(device, host_row, n);
      }
    };
    // Polynomials are moved limb by limb, kN words per limb.
    for (auto [d, h] : {std::pair<Polynomial*, Polynomial*>{x.get(), &host.x}, {y.get(), &host.y},
                        {out.get(), &host.out}}) {
      for (int i = 0; i < kPolyLimbs; ++i) rows(d->get_limb(i), h->get_limb(i), kN);
    }
    // Counts come from the host side, which equal the device side because the constructor sized
    // each device operand from them.
    for (auto [d, h] : {std::pair<DoublePolynomial*, DoublePolynomial*>{&dx, &host.dx}, {&dout, &host.dout},
                        {&slots, &host.slots}, {&fft_vector, &host.fft_vector}}) {
      rows(d->get_data(), h->get_data(), h->get_coefficient_count());
    }
    // complex_slots is a different type from the double polynomials, so it is moved on its own.
    rows(complex_slots.get_data(), host.complex_slots.get_data(), host.complex_slots.get_coefficient_count());
    // Both arms of the conditional return void, so it serves only as a choice of direction.
    for (auto [d, h] : {std::pair<DeviceCopy<double>*, std::vector<double>*>{&rx, &host.rx}, {&rout, &host.rout}}) {
      in ? d->upload(h->data()) : d->download(h->data());
    }
    for (auto [d, h] : {std::pair<DeviceCopy<Complex>*, std::vector<Complex>*>{&cx, &host.cx}, {&cout, &host.cout},
                        {&roots, &host.roots}}) {
      in ? d->upload(h->data()) : d->download(h->data());
    }
  }

  // The declaration order below is the initialisation order the constructor depends on.
  CudaDeviceContext* context;
  World& host;
  std::unique_ptr<PolynomialCUDA> x, y, out;
  DoublePolynomialCUDA dx, dout, slots, fft_vector;
  ComplexDoublePolynomialCUDA complex_slots;
  DeviceCopy<std::uint64_t> q, qinv, bound, c, half, twiddles, slot_index, after_index;
  DeviceCopy<std::int64_t> scalars;
  DeviceCopy<std::int32_t> index, sign;
  DeviceCopy<double> rx, rout;
  DeviceCopy<Complex> cx, cout, roots;
};

// One launch as the table of kernel families gives it.
struct Geometry {
  // Aggregate initialisation fills the fields in order, so {"fill_double_kernel", 1} sets only
  // kernel and grid_x, and the others keep their defaults: one row of blocks, kThreadsPerBlock
  // threads, no shared memory.
  std::string kernel;
  unsigned grid_x;
  unsigned grid_y = 1;
  unsigned block = kThreadsPerBlock;
  std::size_t shared_bytes = 0;
};

// Whether a device (mangled) name is the kernel korvan::fhe::<kernel>.
bool names(const char* device_name, const std::string& kernel) {
  // Matches the nested-name part of an Itanium mangled name. For "ntt_cuda_kernel" (15 characters)
  // it looks for "3fhe15ntt_cuda_kernelE": the leading "3fhe" stops a longer name that merely ends
  // in the kernel's name from matching, and the closing "E" stops a longer name that begins with
  // it. A null name never matches.
  return device_name != nullptr &&
         std::string(device_name).find("3fhe" + std::to_string(kernel.size()) + kernel + "E") != std::string::npos;
}

// The launches of each primitive of the world (kLimbs limbs, N = 64, M = 16):
// element-wise kernels one block per limb, the single-block kernels one
// block, the transforms one launch per stage (NTT and INTT with the
// multiplier as grid.y, the FFT with M / m blocks), the copies and zero fills
// no kernel at all. A primitive not listed launches <name>_kernel once, one
// block per limb.
std::vector<Geometry> expected_launches(const std::string& name) {
  // An empty list means the job must make no kernel launch at all. Every other entry is one
  // single-block launch.
  const std::map<std::string, std::vector<Geometry>> special = {
      {"get_rounder", {{"get_rounder_kernel", 1}}},
      {"copy", {}},
      {"copy_to_polynomial", {}},
      {"zero_fill", {}},
      {"pre_permute", {{"pre_permute_cuda_kernel", 1}}},
      {"pre_permute_complex", {{"pre_permute_complex_cuda_kernel", 1}}},
      {"bit_reversal_permute", {{"bit_reversal_permute_cuda_kernel", 1}}},
      {"normalize", {{"normalize_kernel", 1}}},
      {"apply_twister", {{"apply_twister_cuda_kernel", 1}}},
      {"apply_skewer", {{"apply_skewer_cuda_kernel", 1}}},
      {"permute_after_ifft_to_double", {{"permute_after_ifft_to_double_kernel", 1}}},
      {"permute_after_ifft_to_complex_double", {{"permute_after_ifft_to_complex_double_kernel", 1}}},
  };
  // Listed names are checked before the transform and default rules.
  if (const auto it = special.find(name); it != special.end()) return it->second;
  if (name == "ntt" || name == "intt") {
    // With N = 64 there are log2 64 = 6 stages, each one launch of kLimbs blocks across and
    // kGridSizeMultiplier rows.
    return std::vector<Geometry>(6, {name + "_cuda_kernel", kLimbs, kGridSizeMultiplier});
  }
  if (name == "fft" || name == "inverse_fft") {
    // With M = 16 there are four stages of 8, 4, 2 and 1 blocks. The forward and inverse FFT both
    // launch the same kernel.
    return {{"fft_cuda_kernel", kM / 2}, {"fft_cuda_kernel", kM / 4}, {"fft_cuda_kernel", kM / 8},
            {"fft_cuda_kernel", kM / 16}};
  }
  // The default is one launch of <name>_kernel with one block per limb.
  return {{name + "_kernel", kLimbs}};
}

// Compares, in order, the launches recorded since the last clear_calls. The count is asserted
// first, so indexing by k stays within both lists.
void expect_launches(const std::vector<Geometry>& want, cudaStream_t stream) {
  const auto launches = standin::calls(CudaCall::launch_kernel);
  ASSERT_EQ(launches.size(), want.size());
  for (std::size_t k = 0; k < want.size(); ++k) {
    SCOPED_TRACE("launch " + std::to_string(k));
    const auto& got = launches[k];
    // A launch that was refused would still be recorded, so its result is checked as well as its
    // shape.
    EXPECT_EQ(got.result, cudaSuccess);
    EXPECT_TRUE(names(got.kernel, want[k].kernel)) << (got.kernel ? got.kernel : "(none)");
    EXPECT_EQ(got.grid.x, want[k].grid_x);
    EXPECT_EQ(got.grid.y, want[k].grid_y);
    EXPECT_EQ(got.grid.z, 1u);
    EXPECT_EQ(got.block.x, want[k].block);
    EXPECT_EQ(got.block.y, 1u);
    EXPECT_EQ(got.block.z, 1u);
    EXPECT_EQ(got.shared_bytes, want[k].shared_bytes);
    EXPECT_EQ(got.stream, stream);
  }
}

// Reports only the offset of the first differing byte rather than dumping both digests.
void expect_same_bytes(const std::vector<unsigned char>& got, const std::vector<unsigned char>& want) {
  ASSERT_EQ(got.size(), want.size());
  const auto differ = std::mismatch(got.begin(), got.end(), want.begin());
  EXPECT_TRUE(differ.first == got.end()) << "first differing byte at " << differ.first - got.begin();
}

// Every test gets a fresh context and a queue of 24 threads per block and multiplier 3.
class JobLaunchTest : public standin::CudaStandinTest {
 protected:
  void SetUp() override {
    CudaStandinTest::SetUp();
    context = std::make_unique<CudaDeviceContext>(0);
    queue = std::make_unique<CudaJobQueue>(context.get(), kThreadsPerBlock, kGridSizeMultiplier, standin::kLogN,
                                           standin::kLogM);
  }
  void TearDown() override {
    // The queue was built from context.get(), so it is destroyed before the context, and both go
    // before the base teardown.
    queue.reset();
    context.reset();
    CudaStandinTest::TearDown();
  }

  std::unique_ptr<CudaDeviceContext> context;
  std::unique_ptr<CudaJobQueue> queue;
};

// The CPU twin runs on one world and the queue twin on a second world's device copy. Their digests
// must match byte for byte.
TEST_F(JobLaunchTest, EveryJobLaunchesItsFamilysGeometryAndEqualsItsCpuTasks) {
  World cpu, gpu;
  DeviceWorld device(context.get(), gpu);
  JobScheduler scheduler(1, standin::kLogN, standin::kLogM);
  // Both lists come from every_twin and are indexed by the same k, so they must list the twins in
  // the same order.
  const std::vector<standin::Twin> on_host = standin::every_twin(cpu.operands());
  const std::vector<standin::Twin> on_device = standin::every_twin(device.operands());
  const std::vector<unsigned char> initial = cpu.digest();
  for (std::size_t k = 0; k < on_host.size(); ++k) {
    const std::string& name = on_host[k].name;
    SCOPED_TRACE(name);
    on_host[k].on_scheduler(scheduler);
    standin::run(standin::tasks_of(standin::only_job(scheduler)));
    // Discarding leaves the scheduler empty, so the next twin's only_job sees just its own job.
    scheduler.discard();

    // The device is refreshed from the gpu world before each twin, so it starts from the values
    // the cpu world started from.
    device.upload();
    standin::clear_calls();
    on_device[k].on_queue(*queue);
    // Enqueuing launches nothing: the launches counted below come from this flush alone.
    queue->flush();
    expect_launches(expected_launches(name), *context->get_stream());
    // Each flush synchronises its stream exactly once.
    EXPECT_EQ(standin::call_count(CudaCall::stream_synchronize), 1u);
    ASSERT_EQ(standin::device_fault(), "");
    device.download();

    // If a twin wrote nothing, equal digests would prove nothing.
    EXPECT_NE(cpu.digest(), initial) << "the job wrote nothing";
    expect_same_bytes(gpu.digest(), cpu.digest());
    // Both worlds are refilled alike, so each twin starts from equal inputs rather than from the
    // previous twin's output.
    cpu.fill();
    gpu.fill();
  }
}

// The jobs with no scheduler twin, against the CPU functions they stand for.
TEST_F(JobLaunchTest, QueueOnlyJobsLaunchTheirGeometryAndEqualTheirCpuForms) {
  World host;
  DeviceWorld device(context.get(), host);
  device.upload();
  const cudaStream_t stream = *context->get_stream();
  // Calls are cleared after the jobs are enqueued and before the flush, so only the flush's
  // launches are compared.
  auto flushed = [&](const std::vector<Geometry>& want) {
    standin::clear_calls();
    queue->flush();
    expect_launches(want, stream);
    ASSERT_EQ(standin::device_fault(), "");
  };

  {
    SCOPED_TRACE("fill_double, fill_complex_double");
    std::vector<double> reals(8, 2.0), reals_want = reals;
    std::vector<Complex> complexes(8, {2.0, 3.0}), complexes_want = complexes;
    DeviceCopy<double> d_reals(context.get(), 8);
    DeviceCopy<Complex> d_complexes(context.get(), 8);
    d_reals.upload(reals.data());
    d_complexes.upload(complexes.data());
    // Fills 5 cells from index 2 (cells 2 to 6). Cells 0, 1 and 7 keep 2.0, which catches writes
    // past either end of the range.
    queue->fill_double(d_reals.get(), 5, 2, -1.5);
    // Fills 3 cells from index 4 (cells 4 to 6) with 0.25 - 4i.
    queue->fill_complex_double(d_complexes.get(), 3, 4, 0.25, -4.0);
    flushed({{"fill_double_kernel", 1}, {"fill_complex_double_kernel", 1}});
    d_reals.download(reals.data());
    d_complexes.download(complexes.data());
    std::fill(reals_want.begin() + 2, reals_want.begin() + 7, -1.5);
    std::fill(complexes_want.begin() + 4, complexes_want.begin() + 7, Complex(0.25, -4.0));
    EXPECT_EQ(reals, reals_want);
    EXPECT_EQ(complexes, complexes_want);
  }
  {
    SCOPED_TRACE("extract_double_diagonals, extract_complex_double_diagonals");
    // A 6 x 6 matrix, 36 cells in all, whose launch grid is kA by kB (2 by 3).
    constexpr int kA = 2, kB = 3, kDim = kA * kB, kCells = kDim * kDim;
    std::vector<double> matrix(kCells), want(kCells), got(kCells);
    std::vector<Complex> complex_matrix(kCells), complex_want(kCells), complex_got(kCells);
    for (int k = 0; k < kCells; ++k) {
      // Every cell gets a distinct value, so a cell moved to the wrong place changes the output.
      matrix[k] = k * 1.5 - 7;
      complex_matrix[k] = {k * 0.5, -k * 2.0};
    }
    extract_diagonals_cpu(matrix.data(), want.data(), kA, kB);
    extract_diagonals_cpu(complex_matrix.data(), complex_want.data(), kA, kB);
    DeviceCopy<double> d_matrix(context.get(), kCells), d_out(context.get(), kCells);
    DeviceCopy<Complex> d_complex_matrix(context.get(), kCells), d_complex_out(context.get(), kCells);
    d_matrix.upload(matrix.data());
    d_complex_matrix.upload(complex_matrix.data());
    queue->extract_double_diagonals(d_matrix.get(), d_out.get(), kA, kB);
    queue->extract_complex_double_diagonals(d_complex_matrix.get(), d_complex_out.get(), kA, kB);
    flushed({{"extract_double_diagonals_kernel", kA, kB}, {"extract_complex_double_diagonals_kernel", kA, kB}});
    d_out.download(got.data());
    d_complex_out.download(complex_got.data());
    EXPECT_EQ(got, want);
    EXPECT_EQ(complex_got, complex_want);
  }
  {
    SCOPED_TRACE("rns_to_double");
    // Three primes are taken from the sample list, each with its reference inverse below.
    const std::vector<std::int64_t> primes = {static_cast<std::int64_t>(standin::sample_primes()[4]),
                                              static_cast<std::int64_t>(standin::sample_primes()[5]),
                                              static_cast<std::int64_t>(standin::sample_primes()[1])};
    std::vector<std::uint64_t> q, qinv;
    for (std::int64_t p : primes) {
      q.push_back(static_cast<std::uint64_t>(p));
      qinv.push_back(standin::reference_qinv(static_cast<std::uint64_t>(p)));
    }
    DecodeParameters dp(primes.data(), qinv.data(), kMontgomeryRadix, kLimbs);
    dp.upload(context.get());
    DeviceCopy<std::uint64_t> d_q(context.get(), kLimbs);
    d_q.upload(q.data());
    // Each of the queue's 24 threads gets its own run of rns_to_double_scratch_cells(kLimbs)
    // cells.
    DeviceCopy<uint128> scratch(context.get(), rns_to_double_scratch_cells(kLimbs) * kThreadsPerBlock);
    DeviceCopy<double> d_out(context.get(), kM);
    const DecodeDeviceCopy& copy = dp.device_copy;
    // Reads device x, which holds host.x from the upload at the start of this test.
    queue->rns_to_double(device.operands().x, d_out.get(), d_q.get(), scratch.get(), copy.product(),
                         copy.product_count(), copy.half_product(), copy.half_product_count(), copy.crt_basis(),
                         copy.crt_basis_count(), copy.crt_basis_slot_counts(), dp.montgomery_constant, kLimbs);
    flushed({{"rns_to_double_kernel", 1}});
    std::vector<double> got(kM), want(kM);
    d_out.download(got.data());
    std::vector<const std::int64_t*> rows;
    for (int i = 0; i < kLimbs; ++i) rows.push_back(host.x.get_limb(i));
    rns_to_double_cpu(rows.data(), want.data(), q.data(), dp.product, dp.half_product, dp.crt_basis.data(),
                      dp.montgomery_constant, kLimbs, kM, 0, kM);
    EXPECT_EQ(got, want);
    // The decode tables' device copy is handed back explicitly once the comparison is done.
    dp.device_copy.release();
  }
}

// The sampling jobs launch one block as wide as the sampler's state count
// (one state per thread, whatever the queue's block size) and write what
// their CPU tasks write from a copy of the same device states; the
// max-absolute job launches one block of the queue's width with a double of
// shared memory per thread, and its host double is valid after the flush.
TEST_F(JobLaunchTest, SamplingAndMaxAbsoluteJobsLaunchOneBlock) {
  // Eight states against 24 queue threads, so a launch that used the queue's width instead of the
  // sampler's would be caught.
  constexpr int kStates = 8;  // not the queue's block size
  const std::uint32_t key[8] = {1, 2, 3, 4, 5, 6, 7, 0xffffffffu};
  const std::uint8_t nonce[2] = {0x11, 0x22};
  RandomSampler sampler(kStates, kN, key, nonce);
  sampler.upload(context.get());
  World host, expected;
  DeviceWorld device(context.get(), host);
  device.upload();
  const cudaStream_t stream = *context->get_stream();
  // The stand-in's device memory is host memory: the states are read directly.
  auto device_states = [&] {
    const std::int64_t* d = sampler.get_device_states();
    // Sixteen 64-bit words per state, copied out of the device states.
    return std::vector<std::int64_t>(d, d + 16 * kStates);
  };

  // on_queue enqueues the device job; cpu_twin builds the matching CPU job on a host copy of the
  // states.
  struct Case {
    const char* name;
    const char* kernel;
    std::function<void()> on_queue;
    std::function<std::unique_ptr<Job>(std::int64_t*)> cpu_twin;
  };
  // A 44-bit range, with offset -7 in both twins.
  const std::uint64_t range = 0xfffffffffffull;
  const Case cases[] = {
      {"uniform into limb 1", "rand_int_kernel",
       [&] { queue->uniform_distribution(device.operands().out, sampler, range, -7, 1); },
       [&](std::int64_t* states) -> std::unique_ptr<Job> {
         // The limb argument 1 matches the limb passed to uniform_distribution above.
         return std::make_unique<UniformDistributionJob>(states, &expected.out, range, -7, kN, 1, kStates);
       }},
      {"discrete gaussian", "discrete_gaussian_kernel",
       [&] { queue->discrete_gaussian(device.operands().out, sampler); },
       [&](std::int64_t* states) -> std::unique_ptr<Job> {
         const DiscreteGaussianTable& table = sampler.get_gaussian_table();
         return std::make_unique<DiscreteGaussianJob>(states, &expected.out, table.thresholds, table.entry_count,
                                                      table.level_count, kN, kStates);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The states are copied afresh for each case, so the Gaussian case starts where the uniform
    // case left them.
    std::vector<std::int64_t> states = device_states();
    // expected.out starts equal to the device's output, so only the limbs the job writes may
    // differ.
    for (int i = 0; i < kPolyLimbs; ++i) std::copy_n(host.out.get_limb(i), kN, expected.out.get_limb(i));
    standin::run(c.cpu_twin(states.data())->split(0));
    standin::clear_calls();
    c.on_queue();
    queue->flush();
    // One block, exactly kStates wide rather than 24 threads.
    expect_launches({{c.kernel, 1, 1, kStates}}, stream);
    ASSERT_EQ(standin::device_fault(), "");
    device.download();
    // The CPU copy, advanced by its own task, must equal the device states after the flush.
    EXPECT_EQ(device_states(), states) << "the device states advance as the CPU's";
    for (int i = 0; i < kPolyLimbs; ++i) {
      EXPECT_TRUE(std::equal(host.out.get_limb(i), host.out.get_limb(i) + kN, expected.out.get_limb(i)))
          << "limb " << i;
    }
  }

  SCOPED_TRACE("max absolute");
  // Starts at -1, a value no maximum of absolute values can take, so a result that was never
  // written is caught.
  double result = -1.0;
  DoublePolynomialCUDA values(kM, context.get());
  std::vector<double> row(kM);
  // The largest signed value here is 3.5 (i = 14) and the largest magnitude is 3.75 (i = 15);
  // setting cell 8 to -9.5 means a kernel that took the plain maximum would return 3.5, not 9.5.
  for (int i = 0; i < kM; ++i) row[i] = (i % 3 - 1) * 0.25 * i;
  row[kM / 2] = -9.5;
  context->copy_to_device(row.data(), values.get_data(), kM);
  standin::clear_calls();
  queue->max_absolute(&values, &result);
  queue->flush();
  // One double of shared memory per thread: 8 * 24 = 192 bytes.
  expect_launches({{"max_absolute_kernel", 1, 1, kThreadsPerBlock, sizeof(double) * kThreadsPerBlock}}, stream);
  // Counted since the clear above, so any device buffer the job allocates is freed within the
  // flush.
  EXPECT_EQ(standin::call_count(CudaCall::malloc), standin::call_count(CudaCall::free));
  EXPECT_EQ(result, 9.5);
}

// A launch the runtime refuses ends the flush with the runtime's text: the
// jobs after it are never launched, the releases still pending are performed
// (their device memory goes back), and nothing is left to run again.
TEST_F(JobLaunchTest, RefusedLaunchReportsTheRuntimeAndPerformsThePendingReleases) {
  struct Case {
    const char* name;
    int threads_per_block;
    int failing_launch;  // 0: none forced
    std::size_t launches_made;
    const char* message;
  };
  // The first case is refused at its first launch. The second lets mont_add launch and forces the
  // second launch, the NTT's first stage, to fail; the refused launch is counted too.
  const Case cases[] = {
      {"more threads than a block holds", 2048, 0, 1, "CUDA Error: stand-in: invalid configuration argument"},
      {"the first stage of the transform refused", kThreadsPerBlock, 2, 2, "CUDA Error: stand-in: invalid value"},
  };
  World host;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceWorld device(context.get(), host);
    device.upload();
    const standin::Operands w = device.operands();
    // A separate queue per case, built with that case's block width.
    CudaJobQueue failing(context.get(), c.threads_per_block, kGridSizeMultiplier, standin::kLogN, standin::kLogM);
    // Ownership leaves the unique_ptr, and the queue's release jobs take these polynomials. Limb 0
    // pointers are kept to check that their blocks were freed.
    auto* before = device_polynomial(context.get()).release();
    auto* after = device_polynomial(context.get()).release();
    const long* before_block = before->get_limb(0);
    const long* after_block = after->get_limb(0);
    // The release of after is queued behind the failing NTT, yet it must still be performed.
    failing.mont_add(w.x, w.y, w.out, w.bound, kLimbs);
    failing.release(before);
    failing.ntt(w.x, w.out, w.twiddles, w.bound, w.q, w.qinv, kLimbs, 0, 0);
    failing.release(after);
    failing.reduce_2q_to_q(w.out, w.y, w.q, kLimbs);
    standin::clear_calls();
    // Forces the nth launch since the clear to return invalid value.
    if (c.failing_launch > 0) standin::fail_nth(CudaCall::launch_kernel, c.failing_launch, cudaErrorInvalidValue);

    try {
      failing.flush();
      // Reached only if flush returned normally, which must not happen.
      ADD_FAILURE() << "the refused launch must propagate";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
    EXPECT_EQ(standin::call_count(CudaCall::launch_kernel), c.launches_made);
    // The flush ended at the refusal, before any stream synchronisation.
    EXPECT_EQ(standin::call_count(CudaCall::stream_synchronize), 0u);
    EXPECT_FALSE(standin::is_device_pointer(before_block));
    EXPECT_FALSE(standin::is_device_pointer(after_block));
    // Nothing is left queued, whether it came before or after the refusal.
    EXPECT_TRUE(failing.get_jobs().empty());

    standin::clear_calls();
    failing.flush();
    // A second flush makes no calls at all, so nothing from the failed flush was kept to be
    // retried.
    EXPECT_TRUE(standin::calls().empty()) << "nothing of the failed flush runs again";
  }
}

}  // namespace
}  // namespace korvan::fhe
