# The virtual pad's plan drives the sample game's pad loop: the test program
# needs the PAD service and the sample module.
if(TARGET test_qv_ui)
  target_link_libraries(test_qv_ui PRIVATE qv_hle)
  add_dependencies(test_qv_ui psqt_game psqt_sample_disc)
  target_compile_definitions(test_qv_ui PRIVATE QV_SAMPLE_DIR="${QV_SAMPLE_DIR}")
endif()
