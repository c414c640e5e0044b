# SPDX-License-Identifier: MIT
# Run by CPack on the staged files, after its strip: the compiler's version
# notes that strip leaves (.comment, .note) removed as Debian's dh_strip does.
find_program(STRIP_PROGRAM strip REQUIRED)
set(staged "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
file(GLOB programs "${staged}/bin/*")
# The tag writer module, in its folder under the library folder.
file(GLOB_RECURSE modules "${staged}/lib/*.so")
list(APPEND programs ${modules})
foreach(program IN LISTS programs)
  execute_process(COMMAND "${STRIP_PROGRAM}" --remove-section=.comment --remove-section=.note "${program}"
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
