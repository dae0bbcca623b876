# The race-detector suppressions checked against a stand-in for lavapipe
# (a library of the same name, not instrumented, as the real one is).
if(QV_TSAN)
  add_library(qv_fake_lavapipe SHARED ${CMAKE_CURRENT_LIST_DIR}/fake_driver.c)
  target_compile_options(qv_fake_lavapipe PRIVATE -fno-sanitize=thread -fno-builtin)
  set_target_properties(qv_fake_lavapipe PROPERTIES OUTPUT_NAME vulkan_lvp
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/fake_lavapipe)
  add_executable(tsan_suppression_probe ${CMAKE_CURRENT_LIST_DIR}/suppression_probe.cpp)
  target_link_libraries(tsan_suppression_probe PRIVATE qv_fake_lavapipe Threads::Threads)
  add_dependencies(qv_threaded_tests tsan_suppression_probe)
  add_test(NAME tsan_suppressions_keep_project_races
    COMMAND ${CMAKE_COMMAND} -DPROBE=$<TARGET_FILE:tsan_suppression_probe>
      -DSUPPRESSIONS=${CMAKE_SOURCE_DIR}/tests/tsan.supp -P ${CMAKE_CURRENT_LIST_DIR}/check_suppressions.cmake)
  set_tests_properties(tsan_suppressions_keep_project_races PROPERTIES LABELS threaded)
endif()
