# The loader tests load the sample game modules: build them first and tell
# the tests where they are.
if(TARGET test_qv_runtime)
  add_dependencies(test_qv_runtime ${QV_SAMPLE_MODULES} psqt_sample_disc)
  target_compile_definitions(test_qv_runtime PRIVATE QV_SAMPLE_DIR="${QV_SAMPLE_DIR}")
endif()

add_test(NAME make_module_protocol
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/make_module_test.sh
    ${CMAKE_SOURCE_DIR}/tools/make_module.sh ${QV_SAMPLE_DIR}/main.dol)
# Its rough seconds: without timings yet, ctest starts it early (slow_tests.cmake).
set_tests_properties(make_module_protocol PROPERTIES COST 45)

# The overlay trace limit is read once per process: its test runs alone with it set.
add_test(NAME overlay_trace_limit
  COMMAND test_qv_runtime --gtest_filter=OverlayTrace.*)
set_tests_properties(overlay_trace_limit PROPERTIES ENVIRONMENT "PSQT_OVL_TRACE=2"
  FAIL_REGULAR_EXPRESSION "SKIPPED|0 tests")

# Crash reports name functions through the dynamic symbol table: the test
# program exports its own, as the game program does.
if(TARGET test_qv_runtime)
  set_target_properties(test_qv_runtime PROPERTIES ENABLE_EXPORTS ON)
endif()
