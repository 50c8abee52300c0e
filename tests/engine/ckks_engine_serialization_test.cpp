#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fhe/ckks/ckks_engine_core.h"
#include "fhe/ckks/permutation_parameters.h"
#include "fhe/data/bootstrap_key.h"
#include "fhe/data/conjugation_key.h"
#include "fhe/data/fixed_rotation_key.h"
#include "fhe/data/key_serialization.h"
#include "fhe/data/key_switching_key.h"
#include "fhe/data/linear_transform_plan.h"
#include "fhe/data/lossy_bootstrap_key.h"
#include "fhe/data/public_key.h"
#include "fhe/data/relinearization_key.h"
#include "fhe/data/rotation_key.h"
#include "fhe/data/secret_key.h"
#include "fhe/data/small_bootstrap_key.h"
#include "fhe/engine/read_unit_checks.h"
#include "fhe/math/polynomial.h"
#include "tests/data/temporary_folder.h"
#include "tests/engine/small_engine.h"
#include "tests/support/cuda_standin_fixture.h"

namespace korvan::fhe {
namespace {

using testing::message_of;
using testing::test_values;
using ByteString = std::vector<std::uint8_t>;

// The four I/O operations of one class.
template <class T>
struct Channel {
  // The engine returns a newly allocated raw pointer; the helpers below wrap it in
  // std::unique_ptr, so the caller owns and deletes it.
  T* (CKKSEngine::*read)(const std::string&);
  // Takes a buffer and its length in bytes; the tests feed it whole, truncated, empty and
  // hand-edited containers.
  T* (CKKSEngine::*deserialize)(const std::uint8_t*, std::size_t);
  // Takes the object by non-const pointer and a file path; the tests compare the resulting file
  // byte for byte with serialize's output.
  void (CKKSEngine::*write)(T*, const std::string&);
  // Fills a caller-provided buffer; `serialized` sizes that buffer with the object's own
  // serialized_nbytes().
  void (CKKSEngine::*serialize)(T*, std::uint8_t*, std::size_t);
};

// The channel k<Type>Channel of a class, from its kind's operation names.
#define KORVAN_CHANNEL(Type, kind)                                                                 \
  const Channel<Type> k##Type##Channel{&CKKSEngine::read_##kind, &CKKSEngine::deserialize_##kind, \
                                       &CKKSEngine::write_##kind, &CKKSEngine::serialize_##kind}
// Each line defines a constant such as kSecretKeyChannel that points at read_secret_key,
// deserialize_secret_key, write_secret_key and serialize_secret_key; the macro is undefined after
// the table.
KORVAN_CHANNEL(SecretKey, secret_key);
KORVAN_CHANNEL(PublicKey, public_key);
KORVAN_CHANNEL(PublicKeyA, public_key_a);
KORVAN_CHANNEL(PublicKeyB, public_key_b);
KORVAN_CHANNEL(ConjugationKey, conjugation_key);
KORVAN_CHANNEL(FixedRotationKey, fixed_rotation_key);
KORVAN_CHANNEL(RotationKey, rotation_key);
KORVAN_CHANNEL(RelinearizationKey, relinearization_key);
KORVAN_CHANNEL(SmallBootstrapKey, small_bootstrap_key);
KORVAN_CHANNEL(BootstrapKey, bootstrap_key);
KORVAN_CHANNEL(LossyBootstrapKey, lossy_bootstrap_key);
KORVAN_CHANNEL(Plaintext, plaintext);
KORVAN_CHANNEL(Ciphertext, ciphertext);
KORVAN_CHANNEL(DecryptedShare, decrypted_share);
#undef KORVAN_CHANNEL

// Sizing the vector from serialized_nbytes() makes it hold exactly one container, so EXPECT_EQ
// between two such vectors compares every byte and nothing else.
template <class T>
ByteString serialized(CKKSEngine& engine, const Channel<T>& channel, T& object) {
  ByteString bytes(object.serialized_nbytes());
  (engine.*channel.serialize)(&object, bytes.data(), bytes.size());
  return bytes;
}

// When this runs inside a message_of lambda its result is discarded, so a successfully read object
// is deleted at once and only the thrown message matters.
template <class T>
std::unique_ptr<T> deserialized(CKKSEngine& engine, const Channel<T>& channel, const ByteString& bytes) {
  return std::unique_ptr<T>((engine.*channel.deserialize)(bytes.data(), bytes.size()));
}

// Both channels carry the same container, and what either reads back
// serialises to it byte for byte (and so holds the same words, levels, flags,
// scales and deltas). Returns the object read from the bytes.
template <class T>
std::unique_ptr<T> round_trip(CKKSEngine& engine, const Channel<T>& channel, T& object) {
  // The folder is local to each call, so the file name "object" is reused across calls without two
  // round trips sharing a file.
  testing::TemporaryFolder folder;
  const ByteString bytes = serialized(engine, channel, object);
  std::unique_ptr<T> from_bytes = deserialized(engine, channel, bytes);
  // Serialising the object read from bytes again and comparing the bytes checks every stored field
  // without needing a getter for each one.
  EXPECT_EQ(serialized(engine, channel, *from_bytes), bytes);
  const std::string path = folder.file("object");
  (engine.*channel.write)(&object, path);
  // The file must hold exactly the in-memory container, so the file and memory formats are the
  // same.
  EXPECT_EQ(testing::file_bytes(path), bytes);
  // The file copy is only checked for equal bytes and then dropped; callers go on using the copy
  // read from memory.
  const std::unique_ptr<T> from_file((engine.*channel.read)(path));
  EXPECT_EQ(serialized(engine, channel, *from_file), bytes);
  return from_bytes;
}

// Slot k of every unit moved to slot (k + delta) mod slots.
std::vector<double> rotated(const std::vector<double>& values, int slots, int delta) {
  // Precondition: values.size() is a multiple of slots and delta is non-negative, since a negative
  // remainder would index before the unit. Example with slots 4, delta 3, unit [a, b, c, d]: k=0
  // goes to 3, k=1 to 0, k=2 to 1, k=3 to 2, giving [b, c, d, a].
  std::vector<double> out(values.size());
  for (std::size_t u = 0; u < values.size(); u += static_cast<std::size_t>(slots)) {
    for (int k = 0; k < slots; ++k) out[u + static_cast<std::size_t>((k + delta) % slots)] = values[u + k];
  }
  return out;
}

// Products and key switches add about 1e-10 at these scales (see the
// multiplication tests); 1e-6 still fails any wrong key or table.
constexpr double kTolerance = 1e-6;

// Parameterised by EngineMode; each test gets its own engine, key pair and three-unit ciphertext
// built in the constructor.
class SerializationTest : public ::testing::TestWithParam<EngineMode> {
 protected:
  // slots is read from engine in the initialiser list, which works only because engine is declared
  // before slots below.
  SerializationTest() : engine(testing::small_config(GetParam())), slots(engine.get_slot_count()) {
    secret_key.reset(engine.create_secret_key_at_default_level());
    public_key.reset(engine.create_public_key_at_default_level(secret_key.get()));
    // Three units, the last one short.
    values = test_values(static_cast<std::size_t>(2 * slots + 3));
    // padded is the expected decryption: values with the short third unit's missing slots set to
    // zero. For example, with 4 slots values has 11 entries and padded has 12, the last one 0.
    padded = values;
    padded.resize(static_cast<std::size_t>(3 * slots), 0.0);
    // Encrypted with the public key at the default level; the unit count of 3 follows from values
    // spanning 2 * slots + 3 entries.
    ciphertext.reset(engine.encrypt_double_vector_at_default_level(values, public_key.get()));
  }

  CKKSEngine engine;
  const int slots;
  std::unique_ptr<SecretKey> secret_key;
  std::unique_ptr<PublicKey> public_key;
  std::vector<double> values;
  std::vector<double> padded;
  std::unique_ptr<Ciphertext> ciphertext;
};

// Runs every SerializationTest case once in CPU mode and once in parallel mode, with test names
// taken from testing::mode_name.
INSTANTIATE_TEST_SUITE_P(Modes, SerializationTest, ::testing::Values(EngineMode::kCpu, EngineMode::kParallel),
                         testing::mode_name);

TEST_P(SerializationTest, KeysAndTextsRoundTripAndStillWork) {
  // Decrypting with the read-back secret key instead of the original makes any wrong key word show
  // up as decryption error.
  const auto sk = round_trip(engine, kSecretKeyChannel, *secret_key);
  const auto pk = round_trip(engine, kPublicKeyChannel, *public_key);
  const auto ct = round_trip(engine, kCiphertextChannel, *ciphertext);
  ASSERT_EQ(ct->get_unit_count(), 3);
  // The decryption covers all three units, so it is compared with padded rather than values.
  EXPECT_LT(testing::max_error(engine.decrypt_to_double_vector(ct.get(), sk.get()), padded), kTolerance);
  // Cross-check in the other direction: a text encrypted under the read public key must decrypt
  // under the original secret key.
  const std::unique_ptr<Ciphertext> fresh(engine.encrypt_double_vector_at_default_level(values, pk.get()));
  EXPECT_LT(testing::max_error(engine.decrypt_to_double_vector(fresh.get(), secret_key.get()), padded), kTolerance);

  const std::unique_ptr<Plaintext> plaintext(engine.encode_double_vector_at_default_level(values));
  // The plaintext needs no key; decoding the read copy must give padded back within tolerance.
  const auto pt = round_trip(engine, kPlaintextChannel, *plaintext);
  EXPECT_LT(testing::max_error(engine.decode_plaintext(pt.get()), padded), kTolerance);

  // The permutation tables of the read keys are rebuilt from their deltas.
  const std::unique_ptr<FixedRotationKey> fixed_key(
      engine.create_fixed_rotation_key_at_default_level(secret_key.get(), 3));
  // The read fixed key carries its delta of 3, and the rotation must match rotated(padded, slots,
  // 3) in each unit.
  const auto fixed = round_trip(engine, kFixedRotationKeyChannel, *fixed_key);
  const std::unique_ptr<Ciphertext> by_fixed(engine.rotate_ciphertext_with_fixed_rotation_key(ct.get(), fixed.get()));
  EXPECT_LT(testing::max_error(engine.decrypt_to_double_vector(by_fixed.get(), sk.get()), rotated(padded, slots, 3)),
            kTolerance);

  const std::unique_ptr<RotationKey> rotation_key(engine.create_rotation_key_at_default_level(secret_key.get()));
  // The general rotation key takes its delta at the call, 5 here, so one read key is checked
  // against a delta chosen afterwards.
  const auto rotation = round_trip(engine, kRotationKeyChannel, *rotation_key);
  const std::unique_ptr<Ciphertext> by_rotation(
      engine.rotate_ciphertext_with_rotation_key(ct.get(), rotation.get(), 5));
  EXPECT_LT(testing::max_error(engine.decrypt_to_double_vector(by_rotation.get(), sk.get()), rotated(padded, slots, 5)),
            kTolerance);

  // Exactly one unit of complex values, so conjugates is the expected output slot for slot.
  const std::vector<std::complex<double>> complex_values =
      testing::test_complex_values(static_cast<std::size_t>(slots));
  std::vector<std::complex<double>> conjugates(complex_values.size());
  std::transform(complex_values.begin(), complex_values.end(), conjugates.begin(),
                 [](std::complex<double> z) { return std::conj(z); });
  const std::unique_ptr<Ciphertext> complex_ct(
      engine.encrypt_complex_double_vector_at_default_level(complex_values, public_key.get()));
  const std::unique_ptr<ConjugationKey> conjugation_key(
      engine.create_conjugation_key_at_default_level(secret_key.get()));
  // The conjugation key goes through the round trip, but the text it acts on is encrypted with the
  // original public key.
  const auto conjugation = round_trip(engine, kConjugationKeyChannel, *conjugation_key);
  const std::unique_ptr<Ciphertext> conjugated(engine.conjugate_ciphertext(complex_ct.get(), conjugation.get()));
  EXPECT_LT(testing::max_error(engine.decrypt_to_complex_double_vector(conjugated.get(), sk.get()), conjugates),
            kTolerance);

  const std::unique_ptr<RelinearizationKey> relinearization_key(
      engine.create_relinearization_key_at_default_level(secret_key.get()));
  const auto relinearization = round_trip(engine, kRelinearizationKeyChannel, *relinearization_key);
  // The read text is squared with itself and relinearised with the read key; the padding zeros
  // square to zero, so squares stays aligned with padded.
  const std::unique_ptr<Ciphertext> square(
      engine.multiply_ciphertexts_then_relinearize(ct.get(), ct.get(), relinearization.get()));
  std::vector<double> squares(padded);
  for (double& v : squares) v *= v;
  EXPECT_LT(testing::max_error(engine.decrypt_to_double_vector(square.get(), sk.get()), squares), kTolerance);
  // Closes with the test-support check that the engine is left with nothing pending after all
  // these operations.
  testing::expect_nothing_pending(engine);
}

// What the engine makes it reads back, in every state its operations leave a
// text in: each level, rescaled (on the multiparty chain also the half step
// of its two primes per level), levelled down, NTT form, three polynomials.
void expect_every_state_reads_back(CKKSEngine& engine, SecretKey* secret_key) {
  // Five values make one short unit at each level.
  const std::vector<double> values = test_values(5);
  // Level 0 through get_max_level() inclusive, each encrypted with the secret key.
  for (int level = 0; level <= engine.get_max_level(); ++level) {
    std::unique_ptr<Ciphertext> fresh(engine.encrypt_double_vector_with_secret_key(values, secret_key, level));
    std::vector<std::unique_ptr<Ciphertext>> texts;
    // The NTT-form copy is made at every level, including 0.
    texts.emplace_back(engine.ntt_ciphertext(fresh.get()));
    // Rescaling and levelling down need a level above 0, so at level 0 only the NTT copy and the
    // fresh text are checked.
    if (level > 0) {
      // rescaled stays in a local until it has been levelled down below, and only then moves into
      // texts.
      std::unique_ptr<Ciphertext> rescaled(engine.rescale_ciphertext(fresh.get()));
      // The product is not relinearised, so this text has three polynomials.
      texts.emplace_back(engine.multiply_ciphertexts(fresh.get(), fresh.get()));
      texts.emplace_back(engine.level_down_ciphertext(fresh.get(), level - 1));
      texts.emplace_back(engine.level_down_ciphertext(rescaled.get(), level - 1));
      // The move comes after rescaled's last use as an input, which keeps the pointer passed to
      // level_down_ciphertext valid.
      texts.push_back(std::move(rescaled));
    }
    // fresh moves last because every operation above borrows it.
    texts.push_back(std::move(fresh));
    for (const auto& text : texts) {
      // Only the memory channel is used here: each state must deserialise and re-serialise to the
      // same bytes, and the level goes into the failure message.
      const ByteString bytes = serialized(engine, kCiphertextChannel, *text);
      EXPECT_EQ(serialized(engine, kCiphertextChannel, *deserialized(engine, kCiphertextChannel, bytes)), bytes)
          << "level " << level;
    }
  }
}

// Runs the state sweep on the small engine and then on a multiparty engine, whose chain differs as
// the helper's comment says.
TEST_P(SerializationTest, TextsInEveryStateReadBack) {
  expect_every_state_reads_back(engine, secret_key.get());
  CKKSEngine multiparty(testing::multiparty_config(GetParam()));
  const std::unique_ptr<SecretKey> key(multiparty.create_secret_key_at_default_level());
  expect_every_state_reads_back(multiparty, key.get());
}

// The small bootstrap key needs a bootstrap engine to be made; its container
// only holds two switching keys, made here directly.
TEST_P(SerializationTest, SmallBootstrapKeyRoundTrips) {
  // The core makes switching keys directly, with no bootstrap engine needed.
  CKKSEngineCore& core = engine.get_core();
  std::unique_ptr<SecretKey> other(engine.create_secret_key_at_default_level());
  // From the fixture's secret to the other secret at level 0.
  std::unique_ptr<KeySwitchingKey> to_sparse(core.create_key_switching_key(secret_key.get(), other.get(), 0));
  // Back from the other secret at the default key level, the level layout that the later small-key
  // unit tests check.
  std::unique_ptr<KeySwitchingKey> from_sparse(
      core.create_key_switching_key(other.get(), secret_key.get(), engine.get_default_key_level()));
  core.synchronize();
  // release() hands over the raw pointers, so the unique_ptrs no longer delete them.
  SmallBootstrapKey key(to_sparse.release(), from_sparse.release());
  const auto read = round_trip(engine, kSmallBootstrapKeyChannel, key);
  // Both levels must survive the round trip, since the two units otherwise look alike.
  EXPECT_EQ(read->get_to_sparse_key()->get_level(), 0);
  EXPECT_EQ(read->get_from_sparse_key()->get_level(), engine.get_default_key_level());
}

TEST_P(SerializationTest, MultipartyKeysAndSharesRoundTrip) {
  CKKSEngine multiparty(testing::multiparty_config(GetParam()));
  // One unit of slots is encrypted and shared below.
  const int n = multiparty.get_slot_count();
  // The A half is shared by all parties; only its read-back copy is used from here on.
  const std::unique_ptr<PublicKeyA> a_key(multiparty.create_public_key_a_at_default_level());
  const auto a = round_trip(multiparty, kPublicKeyAChannel, *a_key);
  std::vector<std::unique_ptr<SecretKey>> parties;
  std::vector<std::unique_ptr<PublicKeyB>> halves;
  std::vector<PublicKeyB*> half_pointers;
  // Two parties, each with its own secret key and a B half made against the read-back A.
  for (int p = 0; p < 2; ++p) {
    parties.emplace_back(multiparty.create_secret_key_at_default_level());
    const std::unique_ptr<PublicKeyB> b(multiparty.create_public_key_b_at_default_level(parties.back().get(), a.get()));
    // halves owns the read copies and half_pointers lends them; because halves is a vector of
    // unique_ptr, the raw pointers stay valid as it grows.
    halves.push_back(round_trip(multiparty, kPublicKeyBChannel, *b));
    half_pointers.push_back(halves.back().get());
  }
  // The joint key carries the special primes.
  const std::unique_ptr<PublicKey> joint_key(
      multiparty.create_multiparty_public_key_at_default_level(half_pointers, a.get()));
  // Encryption below uses the read joint key, so a loss in the joint container would break the
  // decryption.
  const auto joint = round_trip(multiparty, kPublicKeyChannel, *joint_key);

  const std::vector<double> shared = test_values(static_cast<std::size_t>(n));
  const std::unique_ptr<Ciphertext> ct(multiparty.encrypt_double_vector_at_default_level(shared, joint.get()));
  std::vector<std::unique_ptr<DecryptedShare>> shares;
  std::vector<DecryptedShare*> share_pointers;
  for (const auto& party : parties) {
    // Each party's share is made from the ciphertext with its own secret key, round-tripped, and
    // only the read copy is combined.
    const std::unique_ptr<DecryptedShare> share(multiparty.individual_decrypt(ct.get(), party.get()));
    shares.push_back(round_trip(multiparty, kDecryptedShareChannel, *share));
    share_pointers.push_back(shares.back().get());
  }
  // Joint decryption from the read shares must give back shared within tolerance.
  EXPECT_LT(testing::max_error(multiparty.multiparty_decrypt_to_double_vector(ct.get(), share_pointers), shared),
            kTolerance);
}

TEST_P(SerializationTest, ContainersOfOtherParametersReadButAreNotCompatible) {
  // Same ring and primes, fewer slots.
  CKKSEngine other(testing::small_config(GetParam(), 2));
  // Key, text and relinearisation key all come from the other engine and are serialised by it.
  const std::unique_ptr<SecretKey> foreign_key(other.create_secret_key_at_default_level());
  const std::unique_ptr<Ciphertext> foreign_text(
      other.encrypt_double_vector_with_secret_key_at_default_level(test_values(4), foreign_key.get()));
  const std::unique_ptr<RelinearizationKey> foreign_relinearization(
      other.create_relinearization_key_at_default_level(foreign_key.get()));
  const ByteString key_bytes = serialized(other, kSecretKeyChannel, *foreign_key);
  const ByteString text_bytes = serialized(other, kCiphertextChannel, *foreign_text);
  const ByteString relinearization_bytes = serialized(other, kRelinearizationKeyChannel, *foreign_relinearization);
  // This engine's public key bytes, used below as input of the wrong class for the secret-key
  // reader.
  const ByteString public_key_bytes = serialized(engine, kPublicKeyChannel, *public_key);
  testing::TemporaryFolder folder;
  // The foreign text is also written to a file so that the file reader is exercised on it.
  other.write_ciphertext(foreign_text.get(), folder.file("foreign"));

  // Another engine's objects are read as they are (and write back the same
  // bytes); every operation of this engine then refuses them.
  const std::unique_ptr<SecretKey> read_key = deserialized(engine, kSecretKeyChannel, key_bytes);
  const std::unique_ptr<Ciphertext> read_text(engine.read_ciphertext(folder.file("foreign")));
  EXPECT_EQ(serialized(engine, kSecretKeyChannel, *read_key), key_bytes);
  EXPECT_EQ(serialized(engine, kCiphertextChannel, *read_text), text_bytes);
  // The foreign relinearisation key is read as well, and only its pointer is checked.
  EXPECT_NE(deserialized(engine, kRelinearizationKeyChannel, relinearization_bytes), nullptr);
  // Refusal comes only at use: decryption throws, and only the tail of its message is matched
  // here.
  const std::string refusal = message_of([&] { engine.decrypt_to_double_vector(read_text.get(), secret_key.get()); });
  EXPECT_NE(refusal.find("is not compatible with this engine."), std::string::npos) << refusal;

  // Errors that are raised while reading: a container of the wrong class and an empty buffer each
  // have a fixed message.
  const std::pair<std::function<void()>, std::string> rows[] = {
      {[&] { deserialized(engine, kSecretKeyChannel, public_key_bytes); }, "Data type mismatch"},
      {[&] { deserialized(engine, kCiphertextChannel, ByteString{}); }, "File size mismatch"},
  };
  // Each lambda runs in message_of, and the captured message must equal the listed text exactly.
  for (const auto& [call, message] : rows) EXPECT_EQ(message_of(call), message);
  // The engine that made them reads them.
  EXPECT_NE(deserialized(other, kCiphertextChannel, text_bytes), nullptr);
}

// A one-unit container edited field by field, its checksum kept right: the
// words still match, only the engine can tell.
TEST_P(SerializationTest, EditedUnitsAreRefused) {
  // Four values make a one-unit text, so one unit record follows the header and type byte.
  const std::unique_ptr<Ciphertext> one_unit(
      engine.encrypt_double_vector_at_default_level(test_values(4), public_key.get()));
  // The ciphertext and secret key bytes are the bases that the rows below edit.
  const ByteString ct_bytes = serialized(engine, kCiphertextChannel, *one_unit);
  const ByteString sk_bytes = serialized(engine, kSecretKeyChannel, *secret_key);
  // Header 14 bytes and one type byte; the unit record then holds flags (u16),
  // back-end index (u16), level, limb count, polynomial count, extra count
  // (u32) and the checksum (u64), which adds up the first five.
  constexpr std::size_t kFlags = 15, kIndex = 17, kLevel = 19, kChecksum = 26;
  // Changes a field of width bytes, 1 or 2, and adds the same change to the checksum, which is the
  // sum of the first five fields. From the offsets, level, limb count and polynomial count are one
  // byte each: 19 + 1 + 1 + 1 + 4 (extra count) = 26.
  const auto edited = [](ByteString bytes, std::size_t at, std::size_t width, int change) {
    std::uint16_t field = 0;
    std::memcpy(&field, &bytes[at], width);
    field = static_cast<std::uint16_t>(field + change);
    std::memcpy(&bytes[at], &field, width);
    std::uint64_t checksum = 0;
    std::memcpy(&checksum, &bytes[kChecksum], 8);
    // The change passes through int64 before uint64, so -32 lowers the checksum by 32 through
    // modulo 2^64 wraparound.
    checksum += static_cast<std::uint64_t>(static_cast<std::int64_t>(change));
    std::memcpy(&bytes[kChecksum], &checksum, 8);
    return bytes;
  };
  // Only the header byte changes; the unit's checksum stays valid.
  ByteString other_preset = ct_bytes;
  other_preset[4] = 7;  // the scheme preset: no checksum covers the header

  // Each row changes one field and keeps the checksum consistent, so only the engine's own checks
  // can tell; the index+1 and extended-basis rows fail on limb count because the stored limb count
  // no longer fits the index or basis.
  const std::pair<ByteString, std::string> text_rows[] = {
      {edited(ct_bytes, kLevel, 1, 1), "Level mismatch"},
      {edited(ct_bytes, kIndex, 2, 200), "Backend index mismatch"},
      {edited(ct_bytes, kIndex, 2, 1), "Limb count mismatch"},
      {edited(ct_bytes, kFlags, 2, 32), "Limb count mismatch"},  // the extended basis
  };
  // Every edited text must throw exactly its message when deserialised.
  for (const auto& [bytes, message] : text_rows) {
    EXPECT_EQ(message_of([&] { deserialized(engine, kCiphertextChannel, bytes); }), message);
  }
  // Another preset makes it another engine's ciphertext: read, never used.
  EXPECT_EQ(deserialized(engine, kCiphertextChannel, other_preset)->get_scheme_preset(), 7);
  // A secret key without the special primes' flag would be read past its end.
  EXPECT_EQ(message_of([&] { deserialized(engine, kSecretKeyChannel, edited(sk_bytes, kFlags, 2, -32)); }),
            "Limb count mismatch");
  // The secret key's level is lowered by one with its checksum adjusted, and the read is refused
  // on level.
  EXPECT_EQ(message_of([&] { deserialized(engine, kSecretKeyChannel, edited(sk_bytes, kLevel, 1, -1)); }),
            "Level mismatch");
}

// Units the engine could have made pass; each field it relies on, changed
// alone, is refused.
TEST(ReadUnitChecks, UnitsUnlikeTheEnginesAreRefused) {
  // Only parameters are needed here; check_unit_against_parameters is called directly on
  // hand-built RawData, with no engine.
  const CKKSParameters parameters(testing::small_config(EngineMode::kCpu));
  // Every unit built below sits at level 1, with this backend index.
  const int index = parameters.level_to_index(1);
  // RawData holds raw Polynomial pointers, so owned keeps them alive for the whole test, across
  // every unit the lambda builds.
  std::vector<std::unique_ptr<Polynomial>> owned;
  // Builds a unit that matches the parameters in header, backend index, level 1, limb count and
  // coefficient count, with polynomial_count polynomials of all-zero words.
  const auto unit = [&](DataFlags flags, int polynomial_count) {
    RawData raw;
    raw.header.scheme_preset = parameters.get_scheme_preset();
    raw.header.log_slot_count = static_cast<std::uint8_t>(parameters.get_log_slot_count());
    raw.header.log_coefficient_count = static_cast<std::uint8_t>(parameters.get_log_coeff_count());
    raw.header.special_prime_count = static_cast<std::uint8_t>(parameters.get_special_prime_count());
    raw.flags = flags;
    raw.backend_index = static_cast<std::uint16_t>(index);
    raw.level = 1;
    // The limb count depends on the flags: it is the prime count for the index, with or without
    // the extended basis.
    raw.limb_count = static_cast<std::uint8_t>(parameters.get_prime_count(index, is_extended_basis(flags)));
    raw.coefficient_count = parameters.get_coeff_count();
    for (int p = 0; p < polynomial_count; ++p) {
      owned.push_back(std::make_unique<Polynomial>(raw.limb_count, static_cast<std::uint16_t>(flags), index,
                                                   raw.coefficient_count));
      // Zero words fall inside the accepted range, so only the field a row changes can trip the
      // check.
      for (int l = 0; l < raw.limb_count; ++l) std::fill_n(owned.back()->get_limb(l), raw.coefficient_count, 0L);
      raw.polynomials.push_back(owned.back().get());
    }
    return raw;
  };
  const DataFlags key_flags = DataFlags::NttForm | DataFlags::ExtendedBasis;
  // A key-switching unit is expected to hold two polynomials per partition at this index.
  const int switching_polynomials = 2 * parameters.get_partition_count(index);
  // These three copies each change one field by hand after building: an index out of range, a
  // different slot count, and a different special prime count.
  RawData short_index = unit(DataFlags{}, 2);
  short_index.backend_index = 999;
  RawData other_slots = unit(DataFlags{}, 2);
  other_slots.header.log_slot_count = 2;
  RawData other_primes = unit(DataFlags{}, 2);
  other_primes.header.special_prime_count = 2;

  // Each row pairs a unit, the class it is checked as, and the expected message, or "no exception"
  // when it must pass.
  const struct {
    RawData raw;
    DataType unit_class;
    std::string message;
  } rows[] = {
      {unit(DataFlags{}, 2), DataType::UnitCiphertext, "no exception"},
      {unit(DataFlags::NttForm | DataFlags::Complex, 1), DataType::UnitPlaintext, "no exception"},
      {unit(key_flags, 1), DataType::SecretKey, "no exception"},
      {unit(DataFlags::NttForm, 2), DataType::PublicKey, "no exception"},
      {unit(key_flags | DataFlags::Multiparty, 2), DataType::PublicKey, "no exception"},
      {unit(key_flags, switching_polynomials), DataType::KeySwitchingKey, "no exception"},
      {other_slots, DataType::UnitCiphertext, "no exception"},  // another engine's
      {other_primes, DataType::UnitCiphertext, "no exception"},
      {short_index, DataType::UnitCiphertext, "Backend index mismatch"},
      {unit(DataFlags::ExtendedBasis, 2), DataType::UnitCiphertext, "Basis mismatch"},
      {unit(DataFlags::NttForm, 1), DataType::SecretKey, "Basis mismatch"},
      {unit(DataFlags::NttForm, 1), DataType::PublicKeyA, "Basis mismatch"},
      {unit(DataFlags::NttForm | DataFlags::Multiparty, 2), DataType::PublicKey, "Basis mismatch"},
      {unit(key_flags, 2), DataType::PublicKey, "Basis mismatch"},
      {unit(key_flags, switching_polynomials - 2), DataType::KeySwitchingKey, "Polynomial count mismatch"},
      // A rescaled key's index names level -1 on the last index: key creation
      // from it indexed below its tables.
      {unit(key_flags | DataFlags::Rescaled, 1), DataType::SecretKey, "Flags mismatch"},
      {unit(key_flags | DataFlags::Complex, switching_polynomials), DataType::KeySwitchingKey, "Flags mismatch"},
      {unit(DataFlags::NttForm | DataFlags::Rescaled, 2), DataType::PublicKey, "Flags mismatch"},
      {unit(DataFlags::SparseSecret, 2), DataType::UnitCiphertext, "Flags mismatch"},
      {unit(static_cast<DataFlags>(64), 2), DataType::UnitCiphertext, "Flags mismatch"},
      {unit(key_flags | DataFlags::SparseSecret, 1), DataType::SecretKey, "no exception"},
      {unit(DataFlags::NttForm | DataFlags::Complex | DataFlags::Multiparty, 2), DataType::UnitCiphertext,
       "no exception"},
  };
  // message_of gives "no exception" when the call returns, which the passing rows rely on; the
  // class number goes into the failure message.
  for (const auto& row : rows) {
    EXPECT_EQ(message_of([&] { check_unit_against_parameters(parameters, row.raw, row.unit_class); }), row.message)
        << static_cast<int>(row.unit_class);
  }
  // The limb count is raised while the polynomials keep their own count.
  RawData wrong_limbs = unit(DataFlags{}, 2);
  wrong_limbs.limb_count = static_cast<std::uint8_t>(wrong_limbs.limb_count + 1);
  EXPECT_EQ(message_of([&] { check_unit_against_parameters(parameters, wrong_limbs, DataType::UnitCiphertext); }),
            "Limb count mismatch");
  // Words outside [0, 2q) of their limb's prime q (stored words may be lazily
  // reduced): in the first limb and in the last.
  const std::vector<std::uint64_t> moduli = parameters.get_level_moduli(index);
  RawData negative_word = unit(DataFlags{}, 2);
  // A negative word in the first limb of the second polynomial falls below 0.
  negative_word.polynomials[1]->get_limb(0)[5] = -1;
  RawData word_at_2q = unit(DataFlags{}, 2);
  const int last = word_at_2q.limb_count - 1;
  // Exactly 2q in the last limb is refused, while 2q - 1 in the next case passes, so the bound is
  // exclusive at 2q.
  word_at_2q.polynomials[0]->get_limb(last)[0] = static_cast<long>(2 * moduli[static_cast<std::size_t>(last)]);
  RawData word_below_2q = unit(DataFlags{}, 2);
  word_below_2q.polynomials[0]->get_limb(last)[0] = static_cast<long>(2 * moduli[static_cast<std::size_t>(last)] - 1);
  // The pairs bind the units by const reference, so the loop checks the named units rather than
  // copies.
  for (const auto& [raw, message] : {std::pair<const RawData&, std::string>{negative_word, "Coefficient range mismatch"},
                                     {word_at_2q, "Coefficient range mismatch"},
                                     {word_below_2q, "no exception"}}) {
    EXPECT_EQ(message_of([&] { check_unit_against_parameters(parameters, raw, DataType::UnitCiphertext); }), message);
  }
  RawData wrong_level = unit(DataFlags{}, 2);
  // The level is changed to 0 while the backend index still names level 1.
  wrong_level.level = 0;
  EXPECT_EQ(message_of([&] { check_unit_against_parameters(parameters, wrong_level, DataType::UnitCiphertext); }),
            "Level mismatch");
}

// True only if stat succeeds and none of the group or other permission bits (077) are set; a
// missing file gives false.
bool owner_only(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && (status.st_mode & 077) == 0;
}

TEST(SerializationFiles, SecretKeysAreWrittenForTheirOwnerOnly) {
  // No bootstrap engine is needed, because only the file modes are checked.
  CKKSEngine engine(testing::small_config(EngineMode::kCpu));
  const std::unique_ptr<SecretKey> secret_key(engine.create_secret_key_at_default_level());
  CKKSEngineCore& core = engine.get_core();
  // Both switching keys go from the secret key to itself at level 0; their content does not matter
  // here, only how the file is written.
  SmallBootstrapKey small_key(core.create_key_switching_key(secret_key.get(), secret_key.get(), 0),
                              core.create_key_switching_key(secret_key.get(), secret_key.get(), 0));
  testing::TemporaryFolder folder;
  engine.write_secret_key(secret_key.get(), folder.file("secret"));
  engine.write_small_bootstrap_key(&small_key, folder.file("small"));
  // Both secret-bearing containers must be created without group or other access.
  EXPECT_TRUE(owner_only(folder.file("secret")));
  EXPECT_TRUE(owner_only(folder.file("small")));
}

// ---------------------------------------------------------------------------
// Bootstrap keys: preset 7 on 2^15 coefficients with 8 slots, the smallest
// ring whose levels hold the slots-to-coefficients stages of a bootstrap
// key. The keys are assembled from cheap level-0 rotation keys and a real
// small key: their containers store the switching keys as they are and the
// engine rebuilds the plans.
// ---------------------------------------------------------------------------

CKKSConfig bootstrap_test_config() {
  // Fields not set here keep CKKSConfig's defaults.
  CKKSConfig config;
  config.scheme_preset = SchemePreset{7};
  config.log_coeff_count = 15;
  config.special_prime_count = 2;
  config.log_slot_count = 3;
  return config;
}

// One engine and one key of each kind for the suite: every plan build costs
// an encoding per diagonal.
class BootstrapKeySerializationTest : public ::testing::Test {
 protected:
  // Order matters: make_key reads engine, secret_key and small_key, so all three exist before the
  // two bootstrap keys are built.
  static void SetUpTestSuite() {
    engine = new CKKSEngine(bootstrap_test_config());
    secret_key = engine->create_secret_key_at_default_level();
    small_key = engine->create_small_bootstrap_key(secret_key);
    // Size 0 with the engine's bootstrap key levels for stage count 1; release() leaves the key in
    // a static raw pointer that TearDownTestSuite deletes.
    bootstrap_key = make_key<BootstrapKey>(engine->get_bootstrap_key_levels(1), 0).release();
    // "large": 8 baby steps where "medium" takes 4.
    lossy_key = make_key<LossyBootstrapKey>(engine->get_lossy_bootstrap_key_levels(1), 1).release();
  }
  // Deletes in the reverse order of creation, keys before the engine that made them.
  static void TearDownTestSuite() {
    delete lossy_key;
    delete bootstrap_key;
    delete small_key;
    delete secret_key;
    delete engine;
  }

  // Builds a key with stage count 1 and the given size from two fixed rotation keys at level 0,
  // fresh plans from the engine, and a copy of the suite's small key.
  template <class Key>
  static std::unique_ptr<Key> make_key(std::pair<int, int> levels, int size) {
    CKKSEngineCore& core = engine->get_core();
    std::vector<BootstrapKeyBase::RotationEntry> entries;
    // The deltas must be distinct: the reader refuses a key whose deltas repeat, as
    // EditedContainersAreReadOrRefused shows.
    for (const int delta : {3, 1}) {
      entries.emplace_back(engine->create_fixed_rotation_key(secret_key, delta, 0),
                           core.make_permutation_parameters(delta));
    }
    // A copy of the suite's small key: making one costs seconds in checked builds.
    std::vector<std::uint8_t> small_bytes(small_key->serialized_nbytes());
    write_small_bootstrap_key_to_memory(*small_key, small_bytes.data(), small_bytes.size());
    // The core is synchronised after the rotation keys are made and the small key copied, before
    // the plans are built and the key is put together.
    core.synchronize();
    // Releases each plan into a raw pointer handed to the key constructor; the unique_ptrs then no
    // longer delete them.
    auto plain = [](std::vector<std::unique_ptr<LinearTransformPlan>> plans) {
      std::vector<LinearTransformPlan*> pointers;
      for (auto& plan : plans) pointers.push_back(plan.release());
      return pointers;
    };
    // The first argument is the stage count of 1, which the header int tests later treat as the
    // first stored int.
    return std::make_unique<Key>(
        1, size, entries, plain(engine->make_coefficients_to_slots_plans(1, size, levels.first)),
        plain(engine->make_slots_to_coefficients_plans(1, size, levels.second)),
        read_small_bootstrap_key_from_memory(small_bytes.data(), small_bytes.size()));
  }

  // Filled in SetUpTestSuite and shared by every test of the suite; they are null until then.
  static CKKSEngine* engine;
  static SecretKey* secret_key;
  static SmallBootstrapKey* small_key;
  static BootstrapKey* bootstrap_key;
  static LossyBootstrapKey* lossy_key;
};

CKKSEngine* BootstrapKeySerializationTest::engine = nullptr;
SecretKey* BootstrapKeySerializationTest::secret_key = nullptr;
SmallBootstrapKey* BootstrapKeySerializationTest::small_key = nullptr;
BootstrapKey* BootstrapKeySerializationTest::bootstrap_key = nullptr;
LossyBootstrapKey* BootstrapKeySerializationTest::lossy_key = nullptr;

// Compares two units word by word. The polynomial and limb counts are asserted first so that
// memcmp never reads past the shorter unit; the byte count is a's coefficient count times
// sizeof(long).
void expect_same_words(const Data& a, const Data& b) {
  ASSERT_EQ(a.get_polynomials().size(), b.get_polynomials().size());
  ASSERT_EQ(a.get_limb_count(), b.get_limb_count());
  EXPECT_EQ(a.get_flags(), b.get_flags());
  EXPECT_EQ(a.get_backend_index(), b.get_backend_index());
  for (std::size_t p = 0; p < a.get_polynomials().size(); ++p) {
    for (int l = 0; l < a.get_limb_count(); ++l) {
      EXPECT_EQ(std::memcmp(a.get_polynomials()[p]->get_limb(l), b.get_polynomials()[p]->get_limb(l),
                            sizeof(long) * static_cast<std::size_t>(a.get_coefficient_count())),
                0);
    }
  }
}

// Plans are compared in order by level, step counts, deltas and groups. Each diagonal of a is
// looked up in b by (giant, baby), and together with the equal sizes this shows the diagonals
// match.
void expect_same_plans(const std::vector<LinearTransformPlan*>& a, const std::vector<LinearTransformPlan*>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i]->get_level(), b[i]->get_level());
    EXPECT_EQ(a[i]->get_baby_step_count(), b[i]->get_baby_step_count());
    EXPECT_EQ(a[i]->get_giant_step_count(), b[i]->get_giant_step_count());
    EXPECT_EQ(a[i]->get_baby_deltas(), b[i]->get_baby_deltas());
    EXPECT_EQ(a[i]->get_giant_deltas(), b[i]->get_giant_deltas());
    EXPECT_EQ(a[i]->get_giant_groups(), b[i]->get_giant_groups());
    ASSERT_EQ(a[i]->get_diagonals().size(), b[i]->get_diagonals().size());
    for (const auto& [giant, row] : a[i]->get_diagonals()) {
      for (const auto& [baby, diagonal] : row) {
        const UnitPlaintext* other = b[i]->get_diagonal(giant, baby);
        ASSERT_NE(other, nullptr);
        expect_same_words(*diagonal, *other);
      }
    }
  }
}

// Rotation keys are matched by delta rather than by position, so the map's order does not matter;
// level and words must match for each one.
template <class Key>
void expect_same_key(const Key& a, const Key& b) {
  EXPECT_EQ(a.get_stage_count(), b.get_stage_count());
  EXPECT_EQ(a.get_size(), b.get_size());
  ASSERT_EQ(a.get_rotation_keys().size(), b.get_rotation_keys().size());
  for (const auto& [delta, entry] : a.get_rotation_keys()) {
    const auto found = b.get_rotation_keys().find(delta);
    ASSERT_NE(found, b.get_rotation_keys().end());
    EXPECT_EQ(found->second.first->get_level(), entry.first->get_level());
    expect_same_words(*entry.first->get_key(), *found->second.first->get_key());
  }
  // The small key's two switching keys are compared in their fixed roles, to-sparse against
  // to-sparse.
  expect_same_words(*a.get_small_key()->get_to_sparse_key(), *b.get_small_key()->get_to_sparse_key());
  expect_same_words(*a.get_small_key()->get_from_sparse_key(), *b.get_small_key()->get_from_sparse_key());
  expect_same_plans(a.get_coefficients_to_slots_plans(), b.get_coefficients_to_slots_plans());
  expect_same_plans(a.get_slots_to_coefficients_plans(), b.get_slots_to_coefficients_plans());
}

TEST_F(BootstrapKeySerializationTest, BothKindsRoundTripWithTheirPlansRebuilt) {
  testing::TemporaryFolder folder;
  // Reference bytes taken from the suite key in memory; the file written next must match them
  // exactly.
  const ByteString bytes = serialized(*engine, kBootstrapKeyChannel, *bootstrap_key);
  engine->write_bootstrap_key(bootstrap_key, folder.file("bootstrap"));
  EXPECT_EQ(testing::file_bytes(folder.file("bootstrap")), bytes);
  // The bootstrap key file gets the same owner-only mode as secret keys.
  EXPECT_TRUE(owner_only(folder.file("bootstrap")));
  // Reading rebuilds the plans, which expect_same_key then compares diagonal by diagonal with the
  // original's.
  const std::unique_ptr<BootstrapKey> read(engine->read_bootstrap_key(folder.file("bootstrap")));
  expect_same_key(*bootstrap_key, *read);
  EXPECT_EQ(serialized(*engine, kBootstrapKeyChannel, *read), bytes);
  EXPECT_EQ(read->get_slots_to_coefficients_plans()[0]->get_level(), engine->get_default_key_level() - 10);

  const ByteString lossy_bytes = serialized(*engine, kLossyBootstrapKeyChannel, *lossy_key);
  const auto lossy_read = deserialized(*engine, kLossyBootstrapKeyChannel, lossy_bytes);
  expect_same_key(*lossy_key, *lossy_read);
  EXPECT_EQ(serialized(*engine, kLossyBootstrapKeyChannel, *lossy_read), lossy_bytes);
  // The lossy key's first slots-to-coefficients plan must come back at level 1.
  EXPECT_EQ(lossy_read->get_slots_to_coefficients_plans()[0]->get_level(), 1);
  engine->write_lossy_bootstrap_key(lossy_key, folder.file("lossy"));
  EXPECT_TRUE(owner_only(folder.file("lossy")));

  // The bootstrap file read as a lossy key is refused on its type, and the result is deleted if a
  // read ever succeeds.
  EXPECT_EQ(message_of([&] { delete engine->read_lossy_bootstrap_key(folder.file("bootstrap")); }),
            "Data type mismatch");
  EXPECT_EQ(message_of([&] { deserialized(*engine, kBootstrapKeyChannel, lossy_bytes); }), "Data type mismatch");
}

TEST_F(BootstrapKeySerializationTest, EditedContainersAreReadOrRefused) {
  const ByteString bytes = serialized(*engine, kLossyBootstrapKeyChannel, *lossy_key);
  // Header: version, format, type, preset, log slots, log N, special primes,
  // unit count L (u16) at 8, int count K (u32) at 10; then L types, K ints.
  const std::size_t unit_count = lossy_key->get_rotation_keys().size() + 2;
  // The header is 14 bytes, followed by one type byte per unit. With two rotation keys, unit_count
  // is 4 and the ints start at byte 18.
  const std::size_t ints_at = 14 + unit_count;
  // Rebuilds the container with a new int list: it sets K at byte 10, writes the ints, and skips
  // the original 8 bytes, which are the stored stage count and size.
  const auto with_ints = [&](std::vector<std::int32_t> ints) {
    ByteString edited(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(ints_at));
    const auto count = static_cast<std::uint32_t>(ints.size());
    std::memcpy(&edited[10], &count, 4);
    for (const std::int32_t value : ints) {
      const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
      edited.insert(edited.end(), p, p + 4);
    }
    edited.insert(edited.end(), bytes.begin() + static_cast<std::ptrdiff_t>(ints_at + 8), bytes.end());
    return edited;
  };
  // The "large" key whose container lost its size int reads as "medium".
  const auto medium = deserialized(*engine, kLossyBootstrapKeyChannel, with_ints({1}));
  EXPECT_EQ(medium->get_size(), 0);
  EXPECT_EQ(medium->get_coefficients_to_slots_plans()[0]->get_baby_step_count(), 4);
  // The suite key's 8 baby steps against the edited key's 4 show that the plans were rebuilt from
  // the stored size.
  EXPECT_EQ(lossy_key->get_coefficients_to_slots_plans()[0]->get_baby_step_count(), 8);

  // Without the last switching key: its record is its own container less the
  // 14-byte header and its type byte.
  const std::uint64_t last_record = lossy_key->get_small_key()->get_from_sparse_key()->serialized_nbytes() - 15;
  ByteString one_switching_key(bytes.begin(), bytes.end() - static_cast<std::ptrdiff_t>(last_record));
  // Removes the last type byte as well, which shifts every later byte by one and keeps the
  // container consistent except for L.
  one_switching_key.erase(one_switching_key.begin() + static_cast<std::ptrdiff_t>(14 + unit_count - 1));
  const auto fewer = static_cast<std::uint16_t>(unit_count - 1);
  // L at byte 8 is lowered to match, yet the reader still refuses because a key's units are
  // missing.
  std::memcpy(&one_switching_key[8], &fewer, 2);

  // No ints at all, stage count 0, and ints {1, 2} are each refused with their set message.
  const std::pair<ByteString, std::string> rows[] = {
      {with_ints({}), "Header int count mismatch"},
      {with_ints({0, 0}), "Stage count mismatch"},
      {with_ints({1, 2}), "Stage count mismatch"},
      {one_switching_key, "Unit count mismatch"},
  };
  for (const auto& [edited, message] : rows) {
    EXPECT_EQ(message_of([&] { deserialized(*engine, kLossyBootstrapKeyChannel, edited); }), message);
  }
  // Both fixed rotation keys with delta 1: the second record's delta, its
  // last extra, goes from 3 to 1, and its checksum with it.
  const std::uint64_t rotation_record =
      lossy_key->get_rotation_keys().begin()->second.first->serialized_nbytes() - 15;
  ByteString same_delta = bytes;
  // Assumes both rotation records have the same size: the second record ends at ints_at + 8 + 2 *
  // rotation_record, and its last 4 bytes are the delta.
  const std::size_t delta_at = ints_at + 8 + 2 * rotation_record - 4;
  // The checksum sits 11 bytes into a record, matching offset 26 in a single-unit container, which
  // is 15 + 11.
  const std::size_t checksum_at = ints_at + 8 + rotation_record + 11;
  // Checks that the byte being edited really holds 3 before it is changed.
  ASSERT_EQ(same_delta[delta_at], 3);
  same_delta[delta_at] = 1;
  std::uint64_t checksum = 0;
  std::memcpy(&checksum, &same_delta[checksum_at], 8);
  // The delta drops by 2, so the checksum drops by 2 and only the reader's distinct-delta check
  // can catch it.
  checksum -= 2;
  std::memcpy(&same_delta[checksum_at], &checksum, 8);
  // This refusal is expected as std::invalid_argument with its full message.
  EXPECT_EQ(message_of<std::invalid_argument>([&] { deserialized(*engine, kLossyBootstrapKeyChannel, same_delta); }),
            "A bootstrap key needs distinct rotation deltas.");
  // An engine without bootstrapping has no plans to give it.
  CKKSEngine plain_engine(testing::small_config(EngineMode::kCpu));
  // A plain engine refuses the whole lossy container on its scheme parameters.
  EXPECT_EQ(message_of([&] { deserialized(plain_engine, kLossyBootstrapKeyChannel, bytes); }),
            "Scheme parameter mismatch");
}

// The writers stamp the engine's parameters on the container: a key of other
// parameters is refused, not written as this engine's.
TEST_F(BootstrapKeySerializationTest, WritersRefuseAKeyOfOtherParameters) {
  CKKSEngine plain_engine(testing::small_config(EngineMode::kCpu));
  testing::TemporaryFolder folder;
  // The buffers are correctly sized, so any refusal comes from the parameter check and not from
  // the buffer length.
  ByteString buffer(bootstrap_key->serialized_nbytes());
  ByteString lossy_buffer(lossy_key->serialized_nbytes());
  const std::pair<std::function<void()>, std::string> rows[] = {
      {[&] { plain_engine.write_bootstrap_key(bootstrap_key, folder.file("b")); },
       "Write Bootstrap Key: the input bootstrap key is not compatible with this engine."},
      {[&] { plain_engine.serialize_bootstrap_key(bootstrap_key, buffer.data(), buffer.size()); },
       "Serialize Bootstrap Key: the input bootstrap key is not compatible with this engine."},
      {[&] { plain_engine.write_lossy_bootstrap_key(lossy_key, folder.file("l")); },
       "Write Lossy Bootstrap Key: the input lossy bootstrap key is not compatible with this engine."},
      {[&] { plain_engine.serialize_lossy_bootstrap_key(lossy_key, lossy_buffer.data(), lossy_buffer.size()); },
       "Serialize Lossy Bootstrap Key: the input lossy bootstrap key is not compatible with this engine."},
  };
  for (const auto& [call, message] : rows) EXPECT_EQ(message_of(call), message);
  // The writers refuse before creating any file, so the folder stays empty.
  EXPECT_TRUE(folder.entries().empty());
}

// A small bootstrap key's switching keys differ only in their levels: level
// 0 towards the sparse secret, the default key level back. Swapped or
// repeated, each unit still passes on its own, and the mod raise would
// switch a text at the default key level with a level-0 key.
enum class SmallKeyUnits { Swapped, FirstTwice, SecondTwice };

// `bytes` with its last two unit records (a small key's switching keys, in
// every container that holds one) rearranged; the type list reads 5, 5
// either way. A record is its key's own container less the 14-byte header
// and its type byte.
ByteString with_small_key_units(const ByteString& bytes, const SmallBootstrapKey& key, SmallKeyUnits units) {
  // Record sizes come from the small key's own containers less 15 bytes. They fit a bootstrap
  // key's records because make_key copies the suite small key into each bootstrap key.
  const auto first_size = static_cast<std::ptrdiff_t>(key.get_to_sparse_key()->serialized_nbytes() - 15);
  const auto second_size = static_cast<std::ptrdiff_t>(key.get_from_sparse_key()->serialized_nbytes() - 15);
  // The small key's two records are the last bytes of every container that holds one, so the first
  // record starts first_size + second_size before the end.
  const auto first = bytes.end() - first_size - second_size;
  const ByteString a(first, first + first_size);
  const ByteString b(first + first_size, bytes.end());
  // Swapped gives b then a, FirstTwice gives a twice, and SecondTwice gives b twice.
  const auto [head, tail] = units == SmallKeyUnits::Swapped      ? std::pair(&b, &a)
                            : units == SmallKeyUnits::FirstTwice ? std::pair(&a, &a)
                                                                 : std::pair(&b, &b);
  // Everything before the records is kept unchanged, the type list included.
  ByteString edited(bytes.begin(), first);
  edited.insert(edited.end(), head->begin(), head->end());
  edited.insert(edited.end(), tail->begin(), tail->end());
  return edited;
}

// The three layouts every reader and the mod raise must refuse.
constexpr SmallKeyUnits kMisplacedUnits[] = {SmallKeyUnits::Swapped, SmallKeyUnits::FirstTwice,
                                             SmallKeyUnits::SecondTwice};

// Every reader that takes a small key's units refuses them out of place,
// before it builds plans or moves anything to a device.
TEST_F(BootstrapKeySerializationTest, SmallKeyUnitsOutOfPlaceAreRefused) {
  const SmallBootstrapKey& small = *small_key;
  // The unedited containers of all three classes that hold the small key.
  const ByteString small_bytes = serialized(*engine, kSmallBootstrapKeyChannel, *small_key);
  const ByteString bootstrap_bytes = serialized(*engine, kBootstrapKeyChannel, *bootstrap_key);
  const ByteString lossy_bytes = serialized(*engine, kLossyBootstrapKeyChannel, *lossy_key);
  testing::TemporaryFolder folder;
  for (const SmallKeyUnits units : kMisplacedUnits) {
    const ByteString edited = with_small_key_units(small_bytes, small, units);
    // Written to a file so that the file reader sees the same edit as the memory reader.
    testing::write_file_bytes(folder.file("small"), edited);
    const std::pair<std::function<void()>, std::string> rows[] = {
        {[&] { deserialized(*engine, kSmallBootstrapKeyChannel, edited); }, "small key from bytes"},
        {[&] { delete engine->read_small_bootstrap_key(folder.file("small")); }, "small key from a file"},
        {[&] { deserialized(*engine, kBootstrapKeyChannel, with_small_key_units(bootstrap_bytes, small, units)); },
         "bootstrap key"},
        {[&] { deserialized(*engine, kLossyBootstrapKeyChannel, with_small_key_units(lossy_bytes, small, units)); },
         "lossy bootstrap key"},
    };
    for (const auto& [read, name] : rows) {
      // All four readers must give the same message, with the reader and the case number added to
      // a failure.
      EXPECT_EQ(message_of(read), "Key level mismatch") << name << ", case " << static_cast<int>(units);
    }
  }
}

// The small key read back in order raises a text as the key written does,
// to the same words. Out of place but put together without the engine's
// reader (the data layer's checks no levels), it is refused by the
// operation before any work.
TEST_F(BootstrapKeySerializationTest, ModRaiseTakesTheSmallKeyInOrderOnly) {
  SmallBootstrapKey& small = *small_key;
  // The read copy is kept, and the original suite key is used next to it.
  const auto read = round_trip(*engine, kSmallBootstrapKeyChannel, small);
  // Eight values encrypted with the secret key at level 1.
  const std::unique_ptr<Ciphertext> x(engine->encrypt_double_vector_with_secret_key(test_values(8), secret_key, 1));
  const std::unique_ptr<Ciphertext> raised(engine->mod_raise_with_small_bootstrap_key(x.get(), &small));
  const std::unique_ptr<Ciphertext> raised_by_read(engine->mod_raise_with_small_bootstrap_key(x.get(), read.get()));
  // The mod raise uses the from-sparse key, and the text comes out at the default key level.
  EXPECT_EQ(raised_by_read->get_level(), engine->get_default_key_level());
  // The decryptions must be exactly equal, not just within tolerance, since the read key holds the
  // same words.
  EXPECT_EQ(engine->decrypt_to_double_vector(raised_by_read.get(), secret_key),
            engine->decrypt_to_double_vector(raised.get(), secret_key));

  const ByteString bytes = serialized(*engine, kSmallBootstrapKeyChannel, small);
  for (const SmallKeyUnits units : kMisplacedUnits) {
    const ByteString edited = with_small_key_units(bytes, small, units);
    // The data-layer reader builds the key with no level check, so the misplaced units reach the
    // engine operation.
    const std::unique_ptr<SmallBootstrapKey> misplaced(
        read_small_bootstrap_key_from_memory(edited.data(), edited.size()));
    // The operation must refuse the key with its compatibility message, and the result is deleted
    // if it ever returns one.
    EXPECT_EQ(message_of([&] { delete engine->mod_raise_with_small_bootstrap_key(x.get(), misplaced.get()); }),
              "Mod Raise With Small Bootstrap Key: the input small bootstrap key is not compatible with this engine.")
        << static_cast<int>(units);
  }
}

// ---------------------------------------------------------------------------
// "gpu" mode on the CUDA stand-in: what is read is on the engine's device,
// and what is written from there is the host's bytes.
// ---------------------------------------------------------------------------

class SerializationGpuTest : public testing::CudaStandinTest {};

TEST_F(SerializationGpuTest, ReadObjectsAreOnTheDeviceAndWriteBackTheSameBytes) {
  // The containers are made on a CPU engine with the same small configuration.
  CKKSEngine host_engine(testing::small_config(EngineMode::kCpu));
  const std::unique_ptr<SecretKey> secret_key(host_engine.create_secret_key(1));
  const std::unique_ptr<Ciphertext> ciphertext(
      host_engine.encrypt_double_vector_with_secret_key(test_values(11), secret_key.get(), 1));
  // A fixed rotation key with delta 2 at level 0, whose permutation tables the device engine must
  // rebuild when reading.
  const std::unique_ptr<FixedRotationKey> fixed_key(host_engine.create_fixed_rotation_key(secret_key.get(), 2, 0));
  const ByteString key_bytes = serialized(host_engine, kSecretKeyChannel, *secret_key);
  const ByteString text_bytes = serialized(host_engine, kCiphertextChannel, *ciphertext);
  const ByteString fixed_bytes = serialized(host_engine, kFixedRotationKeyChannel, *fixed_key);

  CKKSConfig config = testing::small_config(EngineMode::kGpu);
  // The GPU-mode engine uses the small configuration with thread_count set to 512.
  config.thread_count = 512;
  CKKSEngine engine(config);
  // Deserialising through the GPU-mode engine places each object on its device.
  const auto key = deserialized(engine, kSecretKeyChannel, key_bytes);
  const auto text = deserialized(engine, kCiphertextChannel, text_bytes);
  const auto fixed = deserialized(engine, kFixedRotationKeyChannel, fixed_bytes);
  EXPECT_TRUE(key->is_allocated_on_device());
  EXPECT_TRUE(text->is_allocated_on_device());
  EXPECT_TRUE(fixed->is_allocated_on_device());
  // Serialising from the device must give the CPU engine's bytes again, for all three classes.
  EXPECT_EQ(serialized(engine, kSecretKeyChannel, *key), key_bytes);
  EXPECT_EQ(serialized(engine, kCiphertextChannel, *text), text_bytes);
  EXPECT_EQ(serialized(engine, kFixedRotationKeyChannel, *fixed), fixed_bytes);
}

}  // namespace
}  // namespace korvan::fhe
