# The repository slug is read once per process: its test runs alone with it set.
add_test(NAME update_check_invalid_repository
  COMMAND test_qv_online --gtest_filter=UpdateCheckRepository.*)
set_tests_properties(update_check_invalid_repository PROPERTIES ENVIRONMENT "PSQT_UPDATE_REPO=a//b"
  FAIL_REGULAR_EXPRESSION "SKIPPED|0 tests" LABELS threaded)

# Test packages are written by python's zipfile and tarfile: the interpreter
# the set-up script installs (QV_PYTHON3, cmake/Dependencies.cmake).
if(TARGET test_qv_online)
  target_compile_definitions(test_qv_online PRIVATE QV_PYTHON3="${QV_PYTHON3}")
endif()

# The stand-in program the install tests copy into a test program folder.
add_executable(update_child ${CMAKE_CURRENT_LIST_DIR}/update_child.cpp)
target_link_libraries(update_child PRIVATE qv_online ${CMAKE_DL_LIBS})
if(TARGET test_qv_online)
  add_dependencies(test_qv_online update_child)
  target_compile_definitions(test_qv_online PRIVATE QV_UPDATE_CHILD="$<TARGET_FILE:update_child>")
endif()
