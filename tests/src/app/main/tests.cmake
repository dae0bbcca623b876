# The program's tests run the real program on the sample disc: build them
# first and say where they are.
if(TARGET test_qv_main)
  add_dependencies(test_qv_main QuillonVesper psqt_game psqt_game_hot psqt_sample_disc)
  target_compile_definitions(test_qv_main PRIVATE QV_SAMPLE_DIR="${QV_SAMPLE_DIR}"
    QV_PROGRAM="$<TARGET_FILE:QuillonVesper>")
endif()
