# SPDX-License-Identifier: MIT
# Debian's policy wants manual pages and changelogs compressed: gzip at its
# best, with no name or time stamp inside, so two builds give the same bytes.
find_program(GZIP_PROGRAM gzip REQUIRED)

# Compresses SOURCE (a file of the source or the build tree, or one a rule
# of this directory makes) into the build tree when it changes, and installs
# the result into DESTINATION as NAME.gz (NAME defaults to SOURCE's name).
function(install_gzipped source destination)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "NAME" "")
  get_filename_component(source "${source}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT arg_NAME)
    get_filename_component(arg_NAME "${source}" NAME)
  endif()
  set(compressed "${CMAKE_CURRENT_BINARY_DIR}/gzipped/${arg_NAME}.gz")
  add_custom_command(
    OUTPUT "${compressed}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/gzipped"
    COMMAND sh -c "${GZIP_PROGRAM} -9nc \"$1\" > \"$2\"" sh "${source}" "${compressed}"
    DEPENDS "${source}"
    VERBATIM)
  string(MAKE_C_IDENTIFIER "gzip_${arg_NAME}_${destination}" target)
  add_custom_target(${target} ALL DEPENDS "${compressed}")
  install(FILES "${compressed}" DESTINATION "${destination}")
endfunction()
