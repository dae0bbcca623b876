# qv_area(name dir... DEPS libs...): a static library from the non-test sources
# of the given folders. Tests of an area live under tests/<dir> and are picked up
# by tests/CMakeLists.txt; benchmarks are *_bench.cpp under bench/.
function(qv_area name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  set(srcs)
  foreach(dir IN LISTS A_UNPARSED_ARGUMENTS)
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.c)
    list(FILTER found EXCLUDE REGEX "_(test|bench)\\.cpp$")
    # module_rt.cpp is compiled into game modules, never into the host.
    list(FILTER found EXCLUDE REGEX "/module_rt\\.cpp$")
    # The program's entry is compiled into the executable alone.
    list(FILTER found EXCLUDE REGEX "/src/app/main/main\\.cpp$")
    list(APPEND srcs ${found})
  endforeach()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${A_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${A_DEPS})
  endif()
  set_property(GLOBAL APPEND PROPERTY QV_AREAS "${name}")
  set_property(GLOBAL PROPERTY QV_AREA_DIRS_${name} "${A_UNPARSED_ARGUMENTS}")
endfunction()
