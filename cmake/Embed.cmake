# Compiles files into the program as byte arrays, regenerated when a file changes.
#   quindo_embed(TARGET <lib> NAME <symbol> FILE <path>)
# declares `extern const std::string_view quindo::embedded::<symbol>` (see src/common/embedded.h).
function(quindo_embed)
  cmake_parse_arguments(E "" "TARGET;NAME;FILE" "" ${ARGN})
  set(out "${CMAKE_BINARY_DIR}/generated/embedded/${E_NAME}.cc")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -DIN=${E_FILE} -DOUT=${out} -DNAME=${E_NAME}
            -P "${PROJECT_SOURCE_DIR}/cmake/EmbedFile.cmake"
    DEPENDS "${E_FILE}" "${PROJECT_SOURCE_DIR}/cmake/EmbedFile.cmake"
    VERBATIM)
  target_sources(${E_TARGET} PRIVATE "${out}")
endfunction()
