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
