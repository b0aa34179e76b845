# Run by cpack on the staged tree, before it is packed: the executable loses
# its symbols and the sections a running program never reads (.comment and
# .note, which strip keeps), as Debian's own packages do.
file(GLOB_RECURSE staged_programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/lib/pdfstamp/pdfstamp")
foreach(program IN LISTS staged_programs)
  execute_process(
    COMMAND "${CPACK_PDFSTAMP_STRIP}" --strip-unneeded --remove-section=.comment --remove-section=.note "${program}"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "could not strip ${program}")
  endif()
endforeach()
