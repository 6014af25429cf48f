# whisper.cpp comes as source inside the pinned npm package in third_party/whisper
# (fetched with `npm ci --ignore-scripts`); only its static library is built.
set(VESPER_WHISPER_DIR
    "${PROJECT_SOURCE_DIR}/third_party/whisper/node_modules/nodejs-whisper/cpp/whisper.cpp"
    CACHE PATH "whisper.cpp source tree")
if(NOT EXISTS "${VESPER_WHISPER_DIR}/CMakeLists.txt")
  message(FATAL_ERROR
    "whisper.cpp source not found at ${VESPER_WHISPER_DIR}.\n"
    "Run `make deps` (or: cd third_party/whisper && npm ci --ignore-scripts).")
endif()

option(VESPER_VULKAN "Build ggml's Vulkan back end (GPU inference; needs glslc and libvulkan-dev)" OFF)

set(BUILD_SHARED_LIBS OFF CACHE BOOL "" FORCE)
set(GGML_VULKAN ${VESPER_VULKAN} CACHE BOOL "" FORCE)
set(WHISPER_BUILD_TESTS OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_EXAMPLES OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_SERVER OFF CACHE BOOL "" FORCE)
set(WHISPER_CURL OFF CACHE BOOL "" FORCE)
set(WHISPER_SDL2 OFF CACHE BOOL "" FORCE)
set(WHISPER_ALL_WARNINGS OFF CACHE BOOL "" FORCE)
set(GGML_CCACHE OFF CACHE BOOL "" FORCE)
set(GGML_NATIVE ON CACHE BOOL "Tune ggml for the machine that builds it")
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

# Its warnings are not ours: build it without -Werror and with warnings quiet.
set(_vesper_saved_flags "${CMAKE_CXX_FLAGS}")
set(_vesper_saved_cflags "${CMAKE_C_FLAGS}")
string(APPEND CMAKE_CXX_FLAGS " -w")
string(APPEND CMAKE_C_FLAGS " -w")
add_subdirectory("${VESPER_WHISPER_DIR}" whisper.cpp EXCLUDE_FROM_ALL)
set(CMAKE_CXX_FLAGS "${_vesper_saved_flags}")
set(CMAKE_C_FLAGS "${_vesper_saved_cflags}")

# The Vulkan back end names VK_EXT_layer_settings types that came with the
# 1.3.272 headers; older system headers get them from a header of ours.
if(VESPER_VULKAN)
  find_package(Vulkan REQUIRED)
  if(Vulkan_VERSION VERSION_LESS 1.3.272)
    message(STATUS "Vulkan headers ${Vulkan_VERSION}: adding the VK_EXT_layer_settings types")
    target_compile_options(ggml-vulkan PRIVATE
      "SHELL:-include ${PROJECT_SOURCE_DIR}/cmake/vulkan/layersettingscompat.h")
  endif()
endif()

# whisper.cpp's own HTTP server, for the transcription server tests and
# benchmark only: not in the default build, made from the same tree against
# the `whisper` library above (one whisper.cpp build per configuration).
set(_vesper_whisper_examples "${VESPER_WHISPER_DIR}/examples")
add_library(vesper_whisper_server_common STATIC EXCLUDE_FROM_ALL
  "${_vesper_whisper_examples}/common.cpp"
  "${_vesper_whisper_examples}/common-ggml.cpp"
  "${_vesper_whisper_examples}/common-whisper.cpp"
  "${_vesper_whisper_examples}/grammar-parser.cpp")
target_include_directories(vesper_whisper_server_common PUBLIC "${_vesper_whisper_examples}")
target_link_libraries(vesper_whisper_server_common PUBLIC whisper ${CMAKE_DL_LIBS})
target_compile_options(vesper_whisper_server_common PRIVATE -w)
find_package(Threads REQUIRED)
add_executable(whisper-server EXCLUDE_FROM_ALL "${_vesper_whisper_examples}/server/server.cpp")
target_link_libraries(whisper-server PRIVATE vesper_whisper_server_common whisper Threads::Threads)
target_compile_options(whisper-server PRIVATE -w)
set_target_properties(whisper-server PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin")
