# Lists the host stubs nvcc generated in a library and fails unless every
# kernel is there: the device code was built in,
# not only its host half. Run by ctest as
#   cmake -DNM=... -DLIBRARY=... -P device_code_check.cmake
set(kernels
  mont_mult_kernel mont_enter_kernel mont_enter_tiled_kernel mont_enter_tiled_add_kernel
  mont_enter_tiled_add_reduce_2q_to_q_kernel mont_mult_add_kernel mont_enter_exit_kernel
  mont_enter_exit_reduce_2q_to_q_kernel mont_sub_enter_reduce_2q_to_q_kernel mont_sub_tiled_enter_kernel
  mont_add_kernel mont_add_reduce_2q_to_q_kernel mont_sub_reduce_2q_to_q_kernel
  add_tiled_kernel sub_tiled_kernel reduce_2q_to_q_kernel make_signed_kernel
  make_unsigned_reduce_2q_to_q_kernel tile_unsigned_reduce_2q_to_q_kernel negate_make_unsigned_kernel
  concatenate_tile_unsigned_kernel add_scalar_kernel get_rounder_kernel
  rotate_polynomial_kernel permute_polynomial_kernel compress_polynomial_kernel decompress_polynomial_kernel
  cast_int64_to_double_kernel round_kernel fill_double_kernel fill_complex_double_kernel negate_kernel)
# The transforms, the encoding steps, the conversions and the diagonals.
list(APPEND kernels
  ntt_cuda_kernel intt_cuda_kernel width_ntt_cuda_kernel width_intt_cuda_kernel height_ntt_cuda_kernel
  height_intt_cuda_kernel mont_mult_complex_kernel fft_cuda_kernel bit_reversal_permute_cuda_kernel normalize_kernel
  pre_permute_cuda_kernel pre_permute_complex_cuda_kernel apply_twister_cuda_kernel apply_skewer_cuda_kernel
  permute_after_ifft_to_double_kernel permute_after_ifft_to_complex_double_kernel
  double_to_rns_kernel rns_to_double_kernel extract_double_diagonals_kernel extract_complex_double_diagonals_kernel)
# The samplers and the reduction.
list(APPEND kernels rand_int_kernel discrete_gaussian_kernel max_absolute_kernel)

execute_process(COMMAND ${NM} ${LIBRARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE status ERROR_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
set(missing)
foreach(kernel ${kernels})
  string(LENGTH ${kernel} length)
  # __device_stub__ + the mangled name: korvan::fhe::<length><name>
  if(NOT symbols MATCHES "__device_stub__ZN6korvan3fhe${length}${kernel}E")
    list(APPEND missing ${kernel})
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "no device stub in ${LIBRARY} for: ${missing}")
endif()
list(LENGTH kernels count)
message(STATUS "${count} kernels built into ${LIBRARY}")
