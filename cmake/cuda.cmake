# Device code and the CUDA runtime.
#
# korvanfhe_core holds the host code, which calls the runtime API, and the device
# code (fhe/**/*.cu, compiled by nvcc). It does not link a runtime itself: what
# ships links korvan_cuda_runtime (the static cudart, so importing the library
# needs no driver), the C++ tests link the host-memory stand-in instead
# (korvan_cuda_standin, tests/support), as does the test-only emulated Python
# module (KORVAN_PYTHON_EMULATED).

# Machine code for the oldest architecture this toolkit builds, plus its PTX so
# newer devices can JIT it. A cache setting: CI and users may choose others.
if(NOT DEFINED CMAKE_CUDA_ARCHITECTURES)
  set(CMAKE_CUDA_ARCHITECTURES "75-real;75-virtual" CACHE STRING "CUDA architectures of the device code")
endif()
if(NOT DEFINED CMAKE_CUDA_HOST_COMPILER)
  set(CMAKE_CUDA_HOST_COMPILER ${CMAKE_CXX_COMPILER} CACHE FILEPATH "Host compiler of nvcc")
endif()
enable_language(CUDA)
# CMake 3.25 knows no C++20 dialect flag for nvcc (which has one since 12.0);
# the CUDA dialect follows the project's C++ standard.
if(NOT DEFINED CMAKE_CUDA20_STANDARD_COMPILE_OPTION)
  set(CMAKE_CUDA20_STANDARD_COMPILE_OPTION "-std=c++20")
  set(CMAKE_CUDA20_EXTENSION_COMPILE_OPTION "-std=c++20")
endif()
find_package(CUDAToolkit REQUIRED)
# No target gets a runtime implicitly, or the test binaries would link the real
# one behind the stand-in; the runtime is always named explicitly.
set(CMAKE_CUDA_RUNTIME_LIBRARY None)

# The runtime for whatever ships: static cudart and what it needs.
add_library(korvan_cuda_runtime INTERFACE)
# CUDA::cudart_static brings its own needs along: dl, rt and pthread.
target_link_libraries(korvan_cuda_runtime INTERFACE CUDA::cudart_static)

# korvan_attach_cuda(target): adds the device sources and the runtime headers.
function(korvan_attach_cuda target)
  file(GLOB_RECURSE device_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fhe/*.cu)
  target_sources(${target} PRIVATE ${device_sources})
  target_include_directories(${target} SYSTEM PUBLIC ${CUDAToolkit_INCLUDE_DIRS})
  # Device results must match the CPU bit for bit: no fused multiply-add,
  # neither on the device nor in the host half of a .cu file.
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CUDA>:-fmad=false>
    $<$<COMPILE_LANGUAGE:CUDA>:-Xcompiler=-ffp-contract=off>)
  # Whole-program device code: each .cu unit is complete, no device link step.
  set_target_properties(${target} PROPERTIES CUDA_SEPARABLE_COMPILATION OFF)
endfunction()
