# Thin wrapper over CMake. `make test` is what CI runs.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
# ccache hits across checkouts in other folders (CI builds a fresh clone).
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
# The sanitizer builds: unoptimised, no debug info: they are built on every run.
CHECKED_FLAGS := -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O0" -DKORVAN_BUILD_BENCH=OFF

# The first pythonX.Y on PATH that runs as that version, else pyenv's.
find_python = $(shell for p in python$(1) $$(pyenv root 2>/dev/null)/versions/$(1).*/bin/python$(1) \
                               $${PYENV_ROOT:-$$HOME/.pyenv}/versions/$(1).*/bin/python$(1); do \
                "$$p" -c 'import sys; sys.exit(".".join(map(str, sys.version_info[:2])) != "$(1)")' >/dev/null 2>&1 \
                  && { command -v "$$p"; break; }; done)

# The Python module is built for CPython 3.12. Override with PYTHON=/path/to/python3.12.
ifeq ($(origin PYTHON),undefined)
PYTHON := $(call find_python,3.12)
endif
VENV := .venv
VENV_PYTHON := $(CURDIR)/$(VENV)/bin/python
PYTHON_MODULE_DIR := $(CURDIR)/build/python
# The same module on the CUDA stand-in and emulated kernels: tests only.
EMULATED_MODULE_DIR := $(CURDIR)/build/python-emulated

.PHONY: all build module test test-release test-python test-python-emulated test-instruction-sets test-pybind11-latest test-sanitize test-tsan test-fuzz bench bench-peers demo venv clean

all: build

# The project's virtual environment, made afresh from requirements.txt
# whenever that changes: pybind11 for the build, numpy and pytest for the tests.
$(VENV)/.installed: requirements.txt
	@test -n "$(PYTHON)" || { echo "No Python 3.12 found; set PYTHON=/path/to/python3.12" >&2; exit 1; }
	$(PYTHON) -m venv --clear $(VENV)
	$(VENV_PYTHON) -m pip install --quiet --disable-pip-version-check --only-binary=:all: -r requirements.txt
	touch $@

venv: $(VENV)/.installed

# The library, its tests and benchmarks, the Python module (build/python),
# and for the tests its twin on the emulated device (build/python-emulated).
CONFIGURE = cmake -S . -B build $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DKORVAN_BUILD_PYTHON=ON \
            -DKORVAN_PYTHON_EMULATED=ON -DPython_EXECUTABLE=$(VENV_PYTHON) \
            -Dpybind11_DIR=$$($(VENV_PYTHON) -m pybind11 --cmakedir) $(CMAKE_FLAGS)
build: venv
	$(CONFIGURE)
	cmake --build build -j $(JOBS)

# The library and the Python module only, in the same build folder: what the
# examples import.
module: venv
	$(CONFIGURE)
	cmake --build build -j $(JOBS) --target korvanfhe

test-release: build
	ctest --test-dir build --output-on-failure -j $(JOBS)

# The Python suites against the module just built (never an installed copy).
test-python: build
	PYTHONPATH=$(PYTHON_MODULE_DIR) $(VENV_PYTHON) -m pytest -p no:cacheprovider -q tests/python

# The value suites with "gpu" as a third mode, on the emulated module (its
# kernels run by the host emulator, slowly). Only the "gpu" cases: the host
# modes ran in test-python.
EMULATED_SUITES := $(addprefix tests/python/,test_arithmetic.py test_rotation_levels.py test_encoding.py test_key_creation.py test_modes_crossing.py \
                                                 test_engine_construction.py)
test-python-emulated: build
	KORVAN_EMULATED_DEVICE=1 PYTHONPATH=$(EMULATED_MODULE_DIR) $(VENV_PYTHON) -m pytest -p no:cacheprovider -q -k gpu $(EMULATED_SUITES)

# The engine's C++ and Python value suites once more on the narrower
# instruction sets (the test programs and the emulated module read
# KORVAN_INSTRUCTION_SET; the library does not), where the processor has
# them; then every set's words compared.
ENGINE_VALUE_TESTS := $(addprefix build/tests/engine_,power_of_two_preset_test $(addprefix ckks_engine_,\
                      $(addsuffix _test,addition encoding encryption keys levels matrices multiplication polynomials \
                                        rotation serialization)))
VALUE_SUITES := $(addprefix tests/python/,test_arithmetic.py test_rotation_levels.py test_encoding.py \
                                          test_key_creation.py test_polynomials.py)
test-instruction-sets: build
	@for set in scalar avx2; do \
	  if [ $$set = avx2 ] && ! grep -qw avx2 /proc/cpuinfo; then echo "== $$set: not on this processor"; continue; fi; \
	  echo "== instruction set $$set"; \
	  for t in $(ENGINE_VALUE_TESTS); do \
	    KORVAN_INSTRUCTION_SET=$$set $$t --gtest_brief=1 --gtest_filter='-*/gpu:*Gpu*' >/dev/null || exit 1; \
	  done; \
	  KORVAN_INSTRUCTION_SET=$$set PYTHONPATH=$(EMULATED_MODULE_DIR) $(VENV_PYTHON) -m pytest -p no:cacheprovider -q \
	    $(VALUE_SUITES) || exit 1; \
	done
	KORVAN_EMULATED_DEVICE=1 PYTHONPATH=$(EMULATED_MODULE_DIR) $(VENV_PYTHON) -m pytest -p no:cacheprovider -q \
	  tests/python/test_instruction_sets.py

# The C++ tests once more under AddressSanitizer and UndefinedBehaviorSanitizer;
# whole bootstraps (minutes when unoptimised) run in the release suite only.
test-sanitize:
	cmake -S . -B build-sanitize $(GENERATOR) $(CHECKED_FLAGS) -DKORVAN_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build build-sanitize -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir build-sanitize --output-on-failure -j $(JOBS) -E Bootstrapping

# The thread-pool suites once more under ThreadSanitizer.
TSAN_TESTS := $(subst /,_,$(patsubst tests/%.cpp,%,$(wildcard tests/parallel/*_test.cpp tests/parallel/*/*_test.cpp)))
test-tsan:
	cmake -S . -B build-tsan $(GENERATOR) $(CHECKED_FLAGS) -DKORVAN_TSAN=ON $(CMAKE_FLAGS)
	cmake --build build-tsan -j $(JOBS) --target $(TSAN_TESTS)
	@for t in $(TSAN_TESTS); do \
	  echo "== $$t (ThreadSanitizer)"; \
	  TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/$$t --gtest_brief=1 || exit 1; \
	done

# Every container reader, and every engine reading method with a use of what
# it read, under libFuzzer for a bounded number of inputs.
FUZZ_RUNS ?= 20000
FUZZ_ENGINE_RUNS ?= 300
test-fuzz:
	bash fuzz/run.sh $(FUZZ_RUNS) $(FUZZ_ENGINE_RUNS)

test: test-release test-python test-python-emulated test-instruction-sets test-tsan test-fuzz test-sanitize

bench: build
	@for b in build/bench/*_bench; do echo "== $$b"; $$b; done

# The module built against the newest pybind11 3.x that installs here, in an
# environment and a build folder of its own, and the Python suites run on it.
# Not part of `make test`: it fetches whatever pybind11 is newest.
LATEST_VENV := .venv-pybind11-latest
test-pybind11-latest:
	@test -n "$(PYTHON)" || { echo "No Python 3.12 found; set PYTHON=/path/to/python3.12" >&2; exit 1; }
	$(PYTHON) -m venv --clear $(LATEST_VENV)
	$(LATEST_VENV)/bin/python -m pip install --quiet --disable-pip-version-check --only-binary=:all: \
	  "pybind11>=3,<4" $$(grep -v '^pybind11\|^#' requirements.txt)
	@$(LATEST_VENV)/bin/python -c 'import pybind11; print("pybind11", pybind11.__version__)'
	cmake -S . -B build-pybind11-latest $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DKORVAN_BUILD_PYTHON=ON \
	      -DKORVAN_BUILD_TESTS=OFF -DKORVAN_BUILD_BENCH=OFF -DPython_EXECUTABLE=$(CURDIR)/$(LATEST_VENV)/bin/python \
	      -Dpybind11_DIR=$$($(LATEST_VENV)/bin/python -m pybind11 --cmakedir) $(CMAKE_FLAGS)
	cmake --build build-pybind11-latest -j $(JOBS) --target korvanfhe
	PYTHONPATH=$(CURDIR)/build-pybind11-latest/python $(LATEST_VENV)/bin/python -m pytest -p no:cacheprovider -q tests/python

# korvanfhe side by side with SEAL (TenSEAL) and OpenFHE. The peers live in
# an environment of their own, never the project's; not part of `make test`.
PEERS_VENV := .venv-peers
PEERS_ARGS ?=
$(PEERS_VENV)/.installed: bench/peers-requirements.txt
	@test -n "$(PYTHON)" || { echo "No Python 3.12 found; set PYTHON=/path/to/python3.12" >&2; exit 1; }
	$(PYTHON) -m venv --clear $(PEERS_VENV)
	$(PEERS_VENV)/bin/python -m pip install --quiet --disable-pip-version-check --only-binary=:all: \
	  -r bench/peers-requirements.txt
	touch $@

# OpenFHE's wheels that load with an older libstdc++ than GCC 13's are built
# for CPython 3.10; where one is found, they get an environment of their own,
# which bench/peers.py then runs OpenFHE in.
ifeq ($(origin OPENFHE_PYTHON),undefined)
OPENFHE_PYTHON := $(call find_python,3.10)
endif
OPENFHE_VENV := .venv-openfhe
$(OPENFHE_VENV)/.installed: bench/openfhe-requirements.txt
	$(OPENFHE_PYTHON) -m venv --clear $(OPENFHE_VENV)
	$(OPENFHE_VENV)/bin/python -m pip install --quiet --disable-pip-version-check --only-binary=:all: \
	  -r bench/openfhe-requirements.txt
	touch $@

bench-peers: build $(PEERS_VENV)/.installed $(if $(OPENFHE_PYTHON),$(OPENFHE_VENV)/.installed)
	$(PEERS_VENV)/bin/python bench/peers.py $(PEERS_ARGS)

# Every script in examples/, in name order, against the module just built;
# the first failure stops the demo. The bootstrapping example skips itself
# where the machine has less memory available than it needs.
demo: module
	@for f in examples/*.py; do \
	  echo "== $$f"; \
	  PYTHONPATH=$(PYTHON_MODULE_DIR) $(VENV_PYTHON) $$f || exit $$?; \
	done

clean:
	rm -rf build build-sanitize build-tsan build-fuzz build-pybind11-latest
