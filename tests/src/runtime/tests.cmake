# The loader tests load the sample game modules: build them first and tell
# the tests where they are.
if(TARGET test_qv_runtime)
  add_dependencies(test_qv_runtime ${QV_SAMPLE_MODULES})
  target_compile_definitions(test_qv_runtime PRIVATE QV_SAMPLE_DIR="${QV_SAMPLE_DIR}")
endif()

add_test(NAME make_module_protocol
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/make_module_test.sh
    ${CMAKE_SOURCE_DIR}/tools/make_module.sh ${QV_SAMPLE_DIR}/main.dol)
