#!/usr/bin/env bash
# Builds the container-reader fuzz targets (clang, libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer) and runs each one for a bounded number of
# inputs from its seed corpus in fuzz/corpus/<target>/. The corpus in the
# repository is only read: new inputs and any crash go to a scratch folder,
# which is kept and named when a target fails. The engine's reading methods
# (engine_* targets, each using what it read) start from containers the
# engine writes at run time, up to a few megabytes each (inputs as long as
# the longest), and run fewer inputs.
#   fuzz/run.sh [runs per target, default 20000] [runs per engine target, default 300]
set -euo pipefail
cd "$(dirname "$0")/.."

runs="${1:-20000}"
engine_runs="${2:-300}"
build="${KORVAN_FUZZ_BUILD:-$PWD/build-fuzz}"
make -C fuzz BUILD="$build" -j "$(nproc)" fuzz >/dev/null

scratch="$(mktemp -d)"
failed=()
passed=0

# One target: fuzz_target <target> <runs> <seed folder> [libFuzzer options]
fuzz_target() {
  local target="$1" count="$2" seeds="$3"
  shift 3
  mkdir -p "$scratch/$target"
  if ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
     "$build/${target}_fuzzer" -runs="$count" -seed=1 "$@" \
       -artifact_prefix="$scratch/$target/" "$scratch/$target" "$seeds" \
       >"$scratch/$target.log" 2>&1; then
    echo "fuzz: $target ok ($count runs)"
    passed=$((passed + 1))
  else
    echo "fuzz: $target FAILED, see $scratch/$target.log"
    tail -n 30 "$scratch/$target.log"
    failed+=("$target")
  fi
}

for target in raw_data file secret_key public_key public_key_a public_key_b relinearization_key \
              conjugation_key fixed_rotation_key rotation_key small_bootstrap_key unit_plaintext \
              unit_ciphertext unit_decrypted_share plaintext ciphertext decrypted_share; do
  fuzz_target "$target" "$runs" "fuzz/corpus/$target" -rss_limit_mb=2048 -max_len=4096
done

for target in engine_secret_key engine_public_key engine_relinearization_key engine_conjugation_key \
              engine_fixed_rotation_key engine_rotation_key engine_small_bootstrap_key engine_plaintext \
              engine_ciphertext; do
  mkdir -p "$scratch/seeds/$target"
  KORVAN_FUZZ_SEEDS="$scratch/seeds/$target" "$build/${target}_fuzzer" >/dev/null 2>&1
  # Unless told, libFuzzer cuts every input to 1 MB: the largest seed must be
  # read whole, or no mutation reaches the operations behind the reader.
  max_len="$(find "$scratch/seeds/$target" -type f -printf '%s\n' | sort -n | tail -n 1)"
  fuzz_target "$target" "$engine_runs" "$scratch/seeds/$target" -rss_limit_mb=4096 -max_len="$max_len"
done

echo "fuzz: ${passed} passed, ${#failed[@]} failed"
if [ ${#failed[@]} -gt 0 ]; then
  exit 1
fi
rm -rf "$scratch"
