# Runs inside CPack once the files are staged, to leave them as Debian's own tools would: the
# program without the sections `strip` alone keeps, the man page and changelog gzipped with no
# name or time stamp (so the package is the same from one build to the next).
file(GLOB staged_programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/*")
file(GLOB staged_docs
     "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/man1/*.1"
     "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/doc/*/changelog")
if(NOT staged_programs OR NOT staged_docs)
  message(FATAL_ERROR "Nothing staged to prepare under ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
foreach(program IN LISTS staged_programs)
  execute_process(
    COMMAND "${CPACK_QUORVELANDIS_STRIP}" --remove-section=.comment --remove-section=.note
            "${program}"
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
foreach(doc IN LISTS staged_docs)
  execute_process(COMMAND gzip -9 -n -f "${doc}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
