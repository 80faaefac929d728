# The Debian package: `cpack --config CPackConfig.cmake` in the build directory writes
# quorvelandis_<version>_amd64.deb, installing under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvelandis)
set(CPACK_PACKAGE_VENDOR "the Quorvelandis authors")
set(CPACK_PACKAGE_CONTACT
    "Quorvelandis maintainers <maintainers@users.noreply.c-seed-8f8e573e.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "guitar tuner: reference tones, and a tuner that listens")
set(CPACK_PACKAGE_DESCRIPTION
    "Quorvelandis sounds the six open strings of a guitar, one at a time or strummed
in order, and the octave E, the 440 Hz A, a 1 kHz test tone and runs of random
tones, each lasting a note interval the player sets. It is driven by
single-character commands typed at the terminal or piped in. Tones go to the
ALSA default device, so they reach PulseAudio, PipeWire or a bare sound card;
with no sound output at all every tone keeps its time in silence.
.
quorvelandis-listen hears a string through the ALSA default capture device, or
in a sound file, and shows the note, its cents to a tenth, a needle or a strobe
and the nearest string of the chosen tuning (guitar, seven-string, bass,
ukulele), or prints its readings as plain lines for scripts.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends is worked out by dpkg-shlibdeps from the libraries the binary really links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Debian wants the man page and changelog gzipped in the package and no build notes left in the
# program; a plain install keeps them as they are.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/prepare_staged_files.cmake)
set(CPACK_QUORVELANDIS_STRIP ${CMAKE_STRIP})
# Time stamps from the last commit, for a package the same from one build to the next.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack_project.cmake)
set(CPACK_QUORVELANDIS_SOURCE_DIR ${PROJECT_SOURCE_DIR})
include(CPack)
