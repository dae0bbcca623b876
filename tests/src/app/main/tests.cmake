# The program's tests run the real program on the sample disc: build them
# first and say where they are.
if(TARGET test_qv_main)
  # A driver that never finishes loading, with its manifest for
  # VK_ICD_FILENAMES; uninstrumented, as a real driver is.
  add_library(qv_stuck_vulkan_driver SHARED ${CMAKE_CURRENT_LIST_DIR}/stuck_vulkan_driver.c)
  target_compile_options(qv_stuck_vulkan_driver PRIVATE -fno-sanitize=all)
  target_link_options(qv_stuck_vulkan_driver PRIVATE -fno-sanitize=all)
  set(stuck_driver_icd ${CMAKE_CURRENT_BINARY_DIR}/stuck_vulkan_driver.json)
  file(GENERATE OUTPUT ${stuck_driver_icd} CONTENT
    "{\"file_format_version\": \"1.0.0\", \"ICD\": {\"library_path\": \"$<TARGET_FILE:qv_stuck_vulkan_driver>\", \"api_version\": \"1.3.0\"}}\n")
  add_dependencies(test_qv_main QuillonVesper psqt_game psqt_game_hot psqt_sample_disc qv_stuck_vulkan_driver)
  target_compile_definitions(test_qv_main PRIVATE QV_SAMPLE_DIR="${QV_SAMPLE_DIR}"
    QV_PROGRAM="$<TARGET_FILE:QuillonVesper>" QV_STUCK_DRIVER_ICD="${stuck_driver_icd}" QV_DEPS_DIR="${QV_DEPS}")
endif()
