# The tree's own quantize programs, built unchanged from its examples: one for
# Whisper files, one for Parakeet files. `vesper quantize` and the model
# card's "Optimiser pour ce processeur" run them beside the `vesper` binary
# (bin/ of a build tree, lib/vesper/ of an install tree).
set(_vesper_examples "${VESPER_WHISPER_DIR}/examples")
add_library(vesper_quantize_common STATIC
  "${_vesper_examples}/common.cpp" "${_vesper_examples}/common-ggml.cpp")
target_include_directories(vesper_quantize_common PUBLIC "${_vesper_examples}")
target_link_libraries(vesper_quantize_common PUBLIC whisper)
target_compile_options(vesper_quantize_common PRIVATE -w)

add_executable(vesper-quantize-whisper "${_vesper_examples}/quantize/quantize.cpp")
target_link_libraries(vesper-quantize-whisper PRIVATE vesper_quantize_common whisper Threads::Threads)
add_executable(vesper-quantize-parakeet
  "${_vesper_examples}/parakeet-quantize/parakeet-quantize.cpp")
target_link_libraries(vesper-quantize-parakeet PRIVATE vesper_quantize_common parakeet Threads::Threads)
foreach(_tool vesper-quantize-whisper vesper-quantize-parakeet)
  target_compile_options(${_tool} PRIVATE -w)
  install(TARGETS ${_tool} RUNTIME DESTINATION lib/vesper)
endforeach()
