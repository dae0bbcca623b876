# The project's own WebGPU declarations must match the Dawn binary they are linked with:
# check-header compares every struct layout, enum value and signature with the binary's
# interface facts and links a probe against the library.
set(QV_WEBGPU_ABI_DIR ${QV_SHARED_DIR}/webgpu-abi)
set(QV_WEBGPU_HEADER ${CMAKE_SOURCE_DIR}/kestrel/gfx/wgpu/include/webgpu/webgpu.h)

add_test(NAME webgpu_header_abi
  COMMAND Python3::Interpreter ${QV_WEBGPU_ABI_DIR}/check-header ${QV_WEBGPU_HEADER}
          --cxx ${CMAKE_CXX_COMPILER} --lib ${QV_DAWN_DIR}/libwebgpu_wrapper.so)

# The check itself must fail loudly when a field moves, or a passing run above proves nothing.
add_test(NAME webgpu_header_abi_catches_drift
  COMMAND ${CMAKE_COMMAND}
          -DPYTHON=$<TARGET_FILE:Python3::Interpreter>
          -DCHECK_HEADER=${QV_WEBGPU_ABI_DIR}/check-header
          -DHEADER=${QV_WEBGPU_HEADER}
          -DCXX=${CMAKE_CXX_COMPILER}
          -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/webgpu_header_drift
          -P ${CMAKE_CURRENT_LIST_DIR}/webgpu_header_drift.cmake)
