# Third-party libraries: Debian's packages, plus what scripts/setup.sh builds
# or fetches under QV_DEPS (SDL3, Dear ImGui sources, Dawn).
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
list(PREPEND CMAKE_PREFIX_PATH "${QV_DEPS}/sdl3-3.2.10")
find_package(SDL3 3.2 CONFIG REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(XXHASH REQUIRED IMPORTED_TARGET libxxhash)
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
# elfutils: the loaded files' unwind, symbol and line tables for the profiler.
pkg_check_modules(LIBDW REQUIRED IMPORTED_TARGET libdw)
find_package(absl REQUIRED)
find_package(PNG REQUIRED)
find_package(ZLIB REQUIRED)
find_package(CURL REQUIRED)
find_package(LibArchive REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
# Generators and checkers under sample/ and tests/ run on the interpreter the
# set-up script installs, not whatever wraps it on PATH (a version manager's
# shim costs seconds a call on a busy machine). Searched once: each search
# runs the interpreter several times.
find_program(QV_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
set(Python3_EXECUTABLE ${QV_PYTHON3})
find_package(Python3 COMPONENTS Interpreter REQUIRED)

# Dawn ships without a SONAME: link by -L/-l so only the file name is recorded.
set(QV_DAWN_DIR "${QV_DEPS}/dawn-0.1.7/lib")
if(NOT EXISTS "${QV_DAWN_DIR}/libwebgpu_wrapper.so")
  message(FATAL_ERROR "Dawn not found in ${QV_DAWN_DIR}: run scripts/setup.sh")
endif()
add_library(webgpu INTERFACE)
target_link_libraries(webgpu INTERFACE webgpu_wrapper)
# The project's own declarations of the WebGPU C API (checked against the binary).
target_include_directories(webgpu INTERFACE ${CMAKE_SOURCE_DIR}/kestrel/gfx/wgpu/include)
# The search path goes as a link option: link directories are lost on the way
# through the cycle of static libraries, link options are not.
target_link_options(webgpu INTERFACE "-L${QV_DAWN_DIR}" "-Wl,-rpath,${QV_DAWN_DIR}")

# Dear ImGui, compiled from the Debian source package the set-up script unpacked.
set(QV_IMGUI_DIR "${QV_DEPS}/imgui-1.92.2b")
add_library(imgui STATIC
  ${QV_IMGUI_DIR}/imgui.cpp ${QV_IMGUI_DIR}/imgui_draw.cpp ${QV_IMGUI_DIR}/imgui_tables.cpp
  ${QV_IMGUI_DIR}/imgui_widgets.cpp ${QV_IMGUI_DIR}/imgui_demo.cpp
  ${QV_IMGUI_DIR}/backends/imgui_impl_sdl3.cpp
  ${QV_IMGUI_DIR}/backends/imgui_impl_sdlrenderer3.cpp
  ${QV_IMGUI_DIR}/misc/freetype/imgui_freetype.cpp)
target_include_directories(imgui SYSTEM PUBLIC ${QV_IMGUI_DIR} ${QV_IMGUI_DIR}/backends)
if(EXISTS ${CMAKE_SOURCE_DIR}/kestrel/gfx/wgpu/include/webgpu/webgpu.h)
  target_sources(imgui PRIVATE ${QV_IMGUI_DIR}/backends/imgui_impl_wgpu.cpp)
endif()
# Its file access goes through SDL streams: the configuration header declares
# the file functions that kestrel/imgui defines.
target_compile_definitions(imgui PUBLIC IMGUI_ENABLE_FREETYPE IMGUI_IMPL_WEBGPU_BACKEND_DAWN
  "IMGUI_USER_CONFIG=<kestrel/imgui/imgui_config.h>")
target_include_directories(imgui PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(imgui PRIVATE -w)
target_link_libraries(imgui PUBLIC SDL3::SDL3 PkgConfig::FREETYPE webgpu)
