# The audio output test plays the sample game's audio: build it first and
# tell the test where it is.
if(TARGET test_qv_app)
  add_dependencies(test_qv_app psqt_game psqt_sample_disc)
  target_compile_definitions(test_qv_app PRIVATE QV_SAMPLE_DIR="${QV_SAMPLE_DIR}")
endif()
