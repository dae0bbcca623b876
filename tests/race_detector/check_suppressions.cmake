# Runs the probe under the project's suppressions: the driver's destroy
# pattern is dropped, a project write racing the driver's copy is reported.
foreach(mode copy destroy)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env
      "TSAN_OPTIONS=suppressions=${SUPPRESSIONS}:halt_on_error=0:exitcode=0" ${PROBE} ${mode}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status TIMEOUT 120)
  string(FIND "${out}${err}" "WARNING: ThreadSanitizer: data race" at)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${mode}: the probe failed (${status})\n${err}")
  elseif(mode STREQUAL "copy" AND at EQUAL -1)
    message(FATAL_ERROR "a project write racing the driver's copy was not reported\n${err}")
  elseif(mode STREQUAL "destroy" AND NOT at EQUAL -1)
    message(FATAL_ERROR "the driver's own destroy pattern was reported\n${err}")
  endif()
endforeach()
