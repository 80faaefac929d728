# Read by cpack while it builds the package. Every time stamp in the package is the last
# commit's, so that two builds of one commit are byte for byte the same (Debian's reproducible
# builds); a SOURCE_DATE_EPOCH already in the environment is kept. Outside a git checkout the
# latest changelog entry's date stands in for the commit's.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(
    COMMAND git -C "${CPACK_QUORVELANDIS_SOURCE_DIR}" log -1 --format=%ct
    OUTPUT_VARIABLE epoch
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE failed
    ERROR_QUIET)
  if(failed OR NOT epoch MATCHES "^[0-9]+$")
    execute_process(
      COMMAND dpkg-parsechangelog -l "${CPACK_QUORVELANDIS_SOURCE_DIR}/packaging/changelog"
              -S Timestamp
      OUTPUT_VARIABLE epoch
      OUTPUT_STRIP_TRAILING_WHITESPACE
      COMMAND_ERROR_IS_FATAL ANY)
  endif()
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
endif()
