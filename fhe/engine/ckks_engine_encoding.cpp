// Encoding and decoding: values of any length become one plaintext unit per
// slot-count chunk, and every unit decodes back to slot-count values.

#include <algorithm>
#include <complex>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "fhe/ckks/ckks_engine_core.h"
#include "fhe/engine/ckks_engine.h"
#include "fhe/engine/operation_frame.h"
#include "fhe/engine/text_workers.h"

namespace korvan::fhe {

namespace {

// The core's encoders by value type.
UnitPlaintext* encode_chunk(CKKSEngineCore& core, const std::vector<double>& values, int level) {
  return core.encode_double_vector(core.pad_double_vector(values), level, false);
}
UnitPlaintext* encode_chunk(CKKSEngineCore& core, const std::vector<std::complex<double>>& values, int level) {
  return core.encode_complex_vector(core.pad_complex_vector(values), level, false);
}
UnitPlaintext* encode_full_chunk(CKKSEngineCore& core, const double* values, int level) {
  return core.encode_double_buffer(values, level, false);
}
UnitPlaintext* encode_full_chunk(CKKSEngineCore& core, const std::complex<double>* values, int level) {
  return core.encode_complex_buffer(values, level, false);
}
const double* pad_chunk(CKKSEngineCore& core, const double* values, int count) {
  return core.pad_double_buffer(values, count);
}
const std::complex<double>* pad_chunk(CKKSEngineCore& core, const std::complex<double>* values, int count) {
  return core.pad_complex_buffer(values, count);
}

// One chunk per started slot count; no values still make one unit, of zeros.
long chunk_count(long length, int slots) { return length == 0 ? 1 : (length + slots - 1) / slots; }

// Splits the values into slot-count chunks and encodes each one. For example, 10 values with 4
// slots give (10+3)/4 = 3 chunks: [0,4), [4,8) and [8,10), and encode_chunk pads the last one. An
// empty vector still gives one empty chunk, which is padded into a unit of zeros.
template <class T>
Plaintext* encode_vector(CKKSEngineCore& core, const std::vector<T>& values, int level) {
  const int slots = core.get_slot_count();
  const long count = chunk_count(static_cast<long>(values.size()), slots);
  std::vector<std::unique_ptr<UnitPlaintext>> units;
  for (long k = 0; k < count; ++k) {
    const auto first = values.begin() + k * slots;
    // The end of each chunk is capped at values.size(), so only the last chunk can be shorter than
    // slots.
    const std::vector<T> chunk(first,
                               values.begin() + std::min<long>(static_cast<long>(values.size()), (k + 1) * slots));
    // The raw unit is wrapped in a unique_ptr as soon as it is made, so if a later chunk fails,
    // the units already built are freed.
    units.emplace_back(encode_chunk(core, chunk, level));
  }
  // One synchronize after the loop, so every queued encode has finished before the units are
  // handed back.
  core.synchronize();
  // adopt_units takes over the list of units, and release() passes a raw pointer up to the checked
  // wrappers, which wrap it with owned().
  return adopt_units(std::move(units)).release();
}

// Buffers are host memory. A short last chunk is padded by the core outside
// "gpu" mode; in "gpu" mode it is padded on the host as well, since the
// core's device padding would read the host buffer as device memory.
template <class T>
Plaintext* encode_buffer(CKKSEngineCore& core, bool gpu, const T* buffer, int length, int level) {
  const int slots = core.get_slot_count();
  std::vector<std::unique_ptr<UnitPlaintext>> units;
  // padded holds the padded buffers returned by the core, and host_padded holds the host copies.
  // Both live until the function returns, past the final synchronize. When host_padded grows, its
  // inner vectors are moved, but their heap storage keeps its address, so chunk pointers taken
  // earlier stay valid.
  std::vector<std::unique_ptr<const T[]>> padded;
  std::vector<std::vector<T>> host_padded;
  // A negative length makes no unit, which the long text refuses.
  const long chunks = chunk_count(length, slots);
  for (long k = 0; k < chunks; ++k) {
    // This is how many values this chunk really has. For example, with length 10 and 4 slots,
    // chunk k=2 gets min(4, 10-8) = 2 and is padded. With length 0 the single chunk gets 0, so in
    // gpu mode it copies nothing and encodes all zeros.
    const int count = static_cast<int>(std::min<long>(slots, length - k * slots));
    const T* chunk = buffer + k * slots;
    if (count < slots) {
      if (gpu) {
        // Makes a zero-filled host vector of slot count and copies the real values into its front.
        std::vector<T>& copy = host_padded.emplace_back(static_cast<std::size_t>(slots), T{});
        std::copy(chunk, chunk + count, copy.begin());
        chunk = copy.data();
      } else {
        // The padded buffer is given to a unique_ptr in padded before its pointer is used, so it
        // is freed when the function ends.
        chunk = padded.emplace_back(pad_chunk(core, chunk, count)).get();
      }
    }
    // In gpu mode the core is synchronized before every chunk's encode, not only at the end.
    if (gpu) core.synchronize();
    units.emplace_back(encode_full_chunk(core, chunk, level));
  }
  core.synchronize();
  return adopt_units(std::move(units)).release();
}

// Every unit decoded from its coefficient form (an NTT-form text would
// decode to garbage), the values concatenated.
template <class T, class DecodeUnit>
std::vector<T> decode_units(CKKSEngine& engine, Plaintext* plaintext, DecodeUnit&& decode_unit) {
  // Decoding reads the text returned by intt_borrowed, not plaintext itself.
  Plaintext* source = intt_borrowed(engine, plaintext);
  std::vector<T> values;
  // Reserves space for unit count times slot count values. For example, 3 units with 4 slots
  // reserve 12.
  values.reserve(static_cast<std::size_t>(source->get_unit_count()) *
                 static_cast<std::size_t>(engine.get_slot_count()));
  for (UnitPlaintext* unit : source->get_units()) {
    const std::vector<T> unit_values = decode_unit(unit);
    // Each unit's values are appended in unit order, so chunk k of the input comes back at offset
    // k * slots.
    values.insert(values.end(), unit_values.begin(), unit_values.end());
  }
  return values;
}

}  // namespace

// ---------------------------------------------------------------------------
// Long plaintexts
// ---------------------------------------------------------------------------

Plaintext* CKKSEngine::encode_double_vector_at_default_level(const std::vector<double>& values) {
  // The default level is the highest level, get_max_level().
  return encode_double_vector(values, get_max_level());
}

Plaintext* CKKSEngine::encode_double_vector(const std::vector<double>& values, int level) {
  OperationFrame frame(*this, "Encode Double Vector");
  // The level is checked before check_values_fit, because the fit is judged at that level. Both
  // checks run before any unit is encoded.
  check_target_level(frame.label, level);
  check_values_fit(frame.label, values, level);
  // The impl returns a raw Plaintext, which owned() takes over before frame.finish returns it.
  return frame.finish(owned(encode_double_vector_impl(values, level)));
}

Plaintext* CKKSEngine::encode_complex_double_vector_at_default_level(const std::vector<std::complex<double>>& values) {
  return encode_complex_double_vector(values, get_max_level());
}

Plaintext* CKKSEngine::encode_complex_double_vector(const std::vector<std::complex<double>>& values, int level) {
  OperationFrame frame(*this, "Encode Complex Double Vector");
  check_target_level(frame.label, level);
  check_values_fit(frame.label, values, level);
  return frame.finish(owned(encode_complex_double_vector_impl(values, level)));
}

Plaintext* CKKSEngine::encode_double_buffer_at_default_level(const double* buffer, int length) {
  return encode_double_buffer(buffer, length, get_max_level());
}

Plaintext* CKKSEngine::encode_double_buffer(const double* buffer, int length, int level) {
  OperationFrame frame(*this, "Encode Double Buffer");
  check_target_level(frame.label, level);
  // A negative length is refused here, before check_values_fit reads length values from the
  // buffer.
  check_buffer_length_not_negative(frame.label, length);
  check_values_fit(frame.label, buffer, length, level);
  // Same flow as the vector form, but the values are read from the buffer pointer.
  return frame.finish(owned(encode_double_buffer_impl(buffer, length, level)));
}

Plaintext* CKKSEngine::encode_complex_double_buffer_at_default_level(const std::complex<double>* buffer, int length) {
  return encode_complex_double_buffer(buffer, length, get_max_level());
}

Plaintext* CKKSEngine::encode_complex_double_buffer(const std::complex<double>* buffer, int length, int level) {
  OperationFrame frame(*this, "Encode Complex Double Buffer");
  check_target_level(frame.label, level);
  check_buffer_length_not_negative(frame.label, length);
  check_values_fit(frame.label, buffer, length, level);
  return frame.finish(owned(encode_complex_double_buffer_impl(buffer, length, level)));
}

// The impl methods do no checks. They go straight to the templates above.
Plaintext* CKKSEngine::encode_double_vector_impl(const std::vector<double>& values, int level) {
  return encode_vector(*core, values, level);
}

Plaintext* CKKSEngine::encode_complex_double_vector_impl(const std::vector<std::complex<double>>& values, int level) {
  return encode_vector(*core, values, level);
}

Plaintext* CKKSEngine::encode_double_buffer_impl(const double* buffer, int length, int level) {
  // Passes the engine's gpu flag, which picks how a short last chunk gets padded.
  return encode_buffer(*core, gpu, buffer, length, level);
}

Plaintext* CKKSEngine::encode_complex_double_buffer_impl(const std::complex<double>* buffer, int length, int level) {
  return encode_buffer(*core, gpu, buffer, length, level);
}

// The decoders hand every unit to the core, which flushes after each; all
// units * slot count values come back, nothing is trimmed.
std::vector<double> CKKSEngine::decode_plaintext(Plaintext* plaintext) {
  OperationFrame frame(*this, "Decode Plaintext");
  // The text must not be rescaled. prepare() is then called on it before any unit is decoded.
  validate_text(frame.label, *plaintext, {TextCheck::NotRescaled});
  frame.prepare({plaintext});
  std::vector<double> values =
      decode_units<double>(*this, plaintext, [&](UnitPlaintext* unit) { return core->decode_to_double_vector(unit); });
  frame.finish();
  return values;
}

std::vector<std::complex<double>> CKKSEngine::decode_complex_plaintext(Plaintext* plaintext) {
  OperationFrame frame(*this, "Decode Complex Plaintext");
  validate_text(frame.label, *plaintext, {TextCheck::NotRescaled});
  frame.prepare({plaintext});
  std::vector<std::complex<double>> values = decode_units<std::complex<double>>(
      *this, plaintext, [&](UnitPlaintext* unit) { return core->decode_to_complex_vector(unit); });
  frame.finish();
  return values;
}

void CKKSEngine::decode_plaintext_to_buffer(Plaintext* plaintext, double* buffer) {
  OperationFrame frame(*this, "Decode Plaintext To Buffer");
  validate_text(frame.label, *plaintext, {TextCheck::NotRescaled});
  frame.prepare({plaintext});
  // The caller's buffer must hold unit count times slot count elements. Every unit's full slot
  // count is written into it.
  Plaintext* source = intt_borrowed(*this, plaintext);
  // slots is a ptrdiff_t, so i * slots is worked out in ptrdiff_t rather than int when computing
  // the offset.
  const std::ptrdiff_t slots = get_slot_count();
  for (int i = 0; i < source->get_unit_count(); ++i) {
    // Unit i is written at buffer + i * slots. For example, with 4 slots, unit 2 fills elements 8
    // to 11.
    core->decode_to_double_buffer(source->get_unit(i), buffer + i * slots);
  }
  frame.finish();
}

void CKKSEngine::decode_complex_plaintext_to_buffer(Plaintext* plaintext, std::complex<double>* buffer) {
  OperationFrame frame(*this, "Decode Complex Plaintext To Buffer");
  validate_text(frame.label, *plaintext, {TextCheck::NotRescaled});
  frame.prepare({plaintext});
  Plaintext* source = intt_borrowed(*this, plaintext);
  const std::ptrdiff_t slots = get_slot_count();
  for (int i = 0; i < source->get_unit_count(); ++i) {
    // Complex counterpart: same offsets, counted in complex elements.
    core->decode_to_complex_buffer(source->get_unit(i), buffer + i * slots);
  }
  frame.finish();
}

// ---------------------------------------------------------------------------
// Unit forms
// ---------------------------------------------------------------------------

// No synchronisation: the callers queue their own work on the unit first.
UnitPlaintext* CKKSEngine::encode_double_vector_to_unit_plaintext(const std::vector<double>& values, int level) {
  // There is no OperationFrame here. The label is a local string used only by the checks.
  const std::string label = "Encode Double Vector To Unit Plaintext";
  // The length is checked first, before the level and the fit.
  check_double_vector_length(label, values);
  check_target_level(label, level);
  check_values_fit(label, values, level);
  // encode_chunk pads the values to slot count. The unit goes straight to the caller, with no
  // synchronize and no wrapping.
  return encode_chunk(*core, values, level);
}

UnitPlaintext* CKKSEngine::encode_double_vector_to_unit_plaintext_at_default_level(const std::vector<double>& values) {
  // Uses the highest level as the default.
  return encode_double_vector_to_unit_plaintext(values, get_max_level());
}

UnitPlaintext* CKKSEngine::encode_complex_double_vector_to_unit_plaintext(
    const std::vector<std::complex<double>>& values, int level) {
  const std::string label = "Encode Complex Double Vector To Unit Plaintext";
  check_complex_double_vector_length(label, values);
  check_target_level(label, level);
  check_values_fit(label, values, level);
  // Same path as the double form: length, level and fit checks, then a padded encode.
  return encode_chunk(*core, values, level);
}

UnitPlaintext* CKKSEngine::encode_complex_double_vector_to_unit_plaintext_at_default_level(
    const std::vector<std::complex<double>>& values) {
  // Uses the highest level as the default.
  return encode_complex_double_vector_to_unit_plaintext(values, get_max_level());
}

std::vector<double> CKKSEngine::decode_unit_plaintext_to_double_vector(UnitPlaintext* plaintext) {
  OperationFrame frame(*this, "Decode Unit Plaintext To Double Vector");
  validate_text(frame.label, *plaintext, {TextCheck::NotRescaled});
  frame.prepare({plaintext});
  // A unit is decoded on its own through intt_borrowed, giving slot-count values.
  std::vector<double> values = core->decode_to_double_vector(intt_borrowed(*this, plaintext));
  frame.finish();
  return values;
}

std::vector<std::complex<double>> CKKSEngine::decode_unit_plaintext_to_complex_vector(UnitPlaintext* plaintext) {
  OperationFrame frame(*this, "Decode Unit Plaintext To Complex Vector");
  validate_text(frame.label, *plaintext, {TextCheck::NotRescaled});
  frame.prepare({plaintext});
  // Complex counterpart of the unit decode, with the same validation and prepare steps.
  std::vector<std::complex<double>> values = core->decode_to_complex_vector(intt_borrowed(*this, plaintext));
  frame.finish();
  return values;
}

}  // namespace korvan::fhe
