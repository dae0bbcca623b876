# The sample-frame test runs the sample game module: build it first and tell
# the test where it is.
if(TARGET test_qv_gxport)
  add_dependencies(test_qv_gxport ${QV_SAMPLE_MODULES} psqt_sample_disc)
  target_compile_definitions(test_qv_gxport PRIVATE QV_SAMPLE_DIR="${QV_SAMPLE_DIR}")
endif()
