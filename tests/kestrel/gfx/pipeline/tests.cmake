# DDS textures for the sampling test, made at build time by ImageMagick (a
# tool that is not the project): BC1 and BC3 blocks and uncompressed BGRA8,
# 8 x 8 in four 4 x 4 quadrants of known texels.
find_program(QV_CONVERT convert REQUIRED)
set(qv_dds_dir ${CMAKE_BINARY_DIR}/dds_samples)
set(qv_dds_files ${qv_dds_dir}/bc1.dds ${qv_dds_dir}/bc3.dds ${qv_dds_dir}/bgra8.dds)
add_custom_command(OUTPUT ${qv_dds_files}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${qv_dds_dir}
  COMMAND ${QV_CONVERT} -size 4x4 "xc:#FF0000" "xc:#00FF00" +append
          "(" -size 2x4 "xc:black" "xc:white" +append -size 4x4 "xc:#FFFF00" +append ")" -append -alpha off
          -define dds:compression=dxt1 -define dds:mipmaps=0 ${qv_dds_dir}/bc1.dds
  COMMAND ${QV_CONVERT} -size 4x4 "xc:#FF0000FF" "xc:#00FF0080" +append
          "(" -size 2x4 "xc:#00000020" "xc:#FFFFFF20" +append -size 2x4 "xc:#0000FF40" "xc:#0000FFC8" +append ")" -append
          -define dds:compression=dxt5 -define dds:mipmaps=0 ${qv_dds_dir}/bc3.dds
  COMMAND ${QV_CONVERT} -size 4x4 "xc:#0C2238FF" "xc:#9A7B5C4E" +append
          "(" -size 4x4 "xc:#FF000010" "xc:#01020304" +append ")" -append
          -define dds:compression=none -define dds:mipmaps=0 ${qv_dds_dir}/bgra8.dds
  COMMENT "Making DDS samples with ImageMagick"
  VERBATIM)
add_custom_target(kestrel_dds_samples DEPENDS ${qv_dds_files})
if(TARGET test_kestrel_pipeline)
  add_dependencies(test_kestrel_pipeline kestrel_dds_samples)
  target_compile_definitions(test_kestrel_pipeline PRIVATE QV_DDS_SAMPLES="${qv_dds_dir}")
endif()
