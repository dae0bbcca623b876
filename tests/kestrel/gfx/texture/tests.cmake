# Golden texel data for test_kestrel_texture, made at build time by the
# independent python encoder (nothing large is checked in).
set(qv_gx_golden_dir ${CMAKE_BINARY_DIR}/texture_golden)
set(qv_gx_golden ${qv_gx_golden_dir}/gx_golden.bin)
add_custom_command(OUTPUT ${qv_gx_golden}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${qv_gx_golden_dir}
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/gx_reference_encoder.py ${qv_gx_golden}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/gx_reference_encoder.py
  COMMENT "Encoding GX reference textures")
add_custom_target(kestrel_texture_golden DEPENDS ${qv_gx_golden})
if(TARGET test_kestrel_texture)
  add_dependencies(test_kestrel_texture kestrel_texture_golden)
  target_compile_definitions(test_kestrel_texture PRIVATE QV_GX_GOLDEN="${qv_gx_golden}")
endif()
