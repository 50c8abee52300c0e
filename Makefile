# Thin wrapper over CMake. `make test` is what CI runs.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

.PHONY: all build test test-release test-sanitize test-tsan test-fuzz bench clean

all: build

build:
	cmake -S . -B build $(GENERATOR) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS)

test-release: build
	ctest --test-dir build --output-on-failure -j $(JOBS)

# The C++ tests once more under AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize:
	cmake -S . -B build-sanitize $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	      -DKORVAN_SANITIZE=ON -DKORVAN_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build build-sanitize -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir build-sanitize --output-on-failure -j $(JOBS)

# The thread-pool suites once more under ThreadSanitizer.
TSAN_TESTS := $(patsubst tests/parallel/%.cpp,parallel_%,$(wildcard tests/parallel/*_test.cpp))
test-tsan:
	cmake -S . -B build-tsan $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	      -DKORVAN_TSAN=ON -DKORVAN_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build build-tsan -j $(JOBS) --target $(TSAN_TESTS)
	@for t in $(TSAN_TESTS); do \
	  echo "== $$t (ThreadSanitizer)"; \
	  TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/$$t --gtest_brief=1 || exit 1; \
	done

# Every container reader under libFuzzer for a bounded number of inputs.
FUZZ_RUNS ?= 20000
test-fuzz:
	bash fuzz/run.sh $(FUZZ_RUNS)

test: test-release test-tsan test-fuzz test-sanitize

bench: build
	@for b in build/bench/*_bench; do echo "== $$b"; $$b; done

clean:
	rm -rf build build-sanitize build-tsan build-fuzz
