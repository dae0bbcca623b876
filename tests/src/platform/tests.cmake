# The sampler's stack walk as a release build makes it: optimised, without
# frame pointers and without the sanitizers, whose frame pointers every other
# test program has. Its own small program, so CI checks it at little cost.
add_executable(thread_sampler_release_test ${CMAKE_CURRENT_LIST_DIR}/thread_sampler_test.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/thread_sampler.cpp ${CMAKE_SOURCE_DIR}/src/platform/debug_info.cpp)
# In place of the options every target inherits (the sanitizers among them).
set_property(TARGET thread_sampler_release_test PROPERTY COMPILE_OPTIONS
  -O3 -DNDEBUG -fomit-frame-pointer -Wall -Wextra -Wno-unused-parameter)
set_property(TARGET thread_sampler_release_test PROPERTY LINK_OPTIONS $<$<BOOL:${QV_HAVE_LLD}>:-fuse-ld=lld>)
target_include_directories(thread_sampler_release_test PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(thread_sampler_release_test PRIVATE GTest::gmock GTest::gtest_main PkgConfig::LIBDW
  Threads::Threads)
add_test(NAME thread_sampler_release COMMAND thread_sampler_release_test)
