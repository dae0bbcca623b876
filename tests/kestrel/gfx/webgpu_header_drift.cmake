# Copies the WebGPU header with one field moved (depthSlice after resolveTarget in
# WGPURenderPassColorAttachment, the order of older Dawn revisions) and expects check-header
# to exit with 1 and name the shifted offsets.
file(READ ${HEADER} text)
set(original "    uint32_t depthSlice;\n    WGPUTextureView resolveTarget;\n")
set(moved "    WGPUTextureView resolveTarget;\n    uint32_t depthSlice;\n")
string(FIND "${text}" "${original}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the field order this test moves is no longer in ${HEADER}; update the test")
endif()
string(REPLACE "${original}" "${moved}" text "${text}")
file(MAKE_DIRECTORY ${WORK_DIR})
file(WRITE ${WORK_DIR}/webgpu.h "${text}")

execute_process(
  COMMAND ${PYTHON} ${CHECK_HEADER} ${WORK_DIR}/webgpu.h --cxx ${CXX}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
if(NOT status EQUAL 1)
  message(FATAL_ERROR "check-header exited with '${status}' on a header with a moved field, expected 1")
endif()
foreach(expected
    "ERROR struct WGPURenderPassColorAttachment: field depthSlice at offset 24, expected 16"
    "ERROR struct WGPURenderPassColorAttachment: field resolveTarget at offset 16, expected 24")
  string(FIND "${out}" "${expected}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "check-header did not report: ${expected}")
  endif()
endforeach()
