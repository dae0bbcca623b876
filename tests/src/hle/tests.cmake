# The AX golden tests compare the mixer with an independent python3 model:
# the model writes its cases and expected buses first, then the golden tests
# run against them. Run as part of test_qv_hle alone they skip.
set(QV_AX_GOLDEN_BASE ${CMAKE_BINARY_DIR}/ax_golden)
add_test(NAME ax_reference_model
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/ax_reference.py ${QV_AX_GOLDEN_BASE})
set_tests_properties(ax_reference_model PROPERTIES FIXTURES_SETUP ax_golden)

if(TARGET test_qv_hle)
  target_link_libraries(test_qv_hle PRIVATE nlohmann_json::nlohmann_json)
  add_test(NAME ax_golden_voices COMMAND test_qv_hle --gtest_filter=AxGolden.*)
  set_tests_properties(ax_golden_voices PROPERTIES FIXTURES_REQUIRED ax_golden
    ENVIRONMENT "QV_AX_GOLDEN=${QV_AX_GOLDEN_BASE}")
  # PSQT_AX_LOGCMDS is read once per run, so the command log gets a run of its own.
  add_test(NAME ax_command_log COMMAND test_qv_hle --gtest_filter=AxCommandLog.*)
  set_tests_properties(ax_command_log PROPERTIES ENVIRONMENT "PSQT_AX_LOGCMDS=1,2")
endif()

# The CARD service tests run the sample game's saves and check the cards it
# leaves with the independent card checker.
if(TARGET test_qv_hle)
  add_dependencies(test_qv_hle psqt_game psqt_sample_disc)
  target_compile_definitions(test_qv_hle PRIVATE QV_SAMPLE_DIR="${QV_SAMPLE_DIR}")
endif()
