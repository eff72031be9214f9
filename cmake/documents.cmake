# SPDX-License-Identifier: MIT
# The documents that go with the program: the manual, compressed with
# gzip -9n (no name or time stored, so the bytes depend on the text alone),
# and the license and the changelog as they are. The Debian packages carry
# the last two in Debian's form instead (debian/copyright, debian/changelog).
find_program(GZIP gzip REQUIRED)

configure_file(docs/tuskel.1.in tuskel.1 @ONLY)
add_custom_command(OUTPUT tuskel.1.gz COMMAND ${GZIP} -9n --keep --force tuskel.1 DEPENDS tuskel.1 VERBATIM)
add_custom_target(documents ALL DEPENDS tuskel.1.gz)
# tuskel-mpi's manual, where it is built; the two are installed as a
# component of their own, only when it is asked for (cmake --install
# --component mpi), so that tuskel's install needs no MPI.
if(tuskel_mpi_built)
  configure_file(docs/tuskel-mpi.1.in tuskel-mpi.1 @ONLY)
  add_custom_command(OUTPUT tuskel-mpi.1.gz COMMAND ${GZIP} -9n --keep --force tuskel-mpi.1
    DEPENDS tuskel-mpi.1 VERBATIM)
  add_custom_target(mpi_manual ALL DEPENDS tuskel-mpi.1.gz)
  install(TARGETS tuskel-mpi RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT mpi EXCLUDE_FROM_ALL)
  install(FILES ${PROJECT_BINARY_DIR}/tuskel-mpi.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
    COMPONENT mpi EXCLUDE_FROM_ALL)
endif()

install(FILES ${PROJECT_BINARY_DIR}/tuskel.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# debian/changelog is CHANGELOG.md's released entries in Debian's form,
# signed by the source package's maintainer: built here as changelog.debian
# (the package test compares the two), and written over debian/changelog by
# the target debian-changelog, after a release is added to CHANGELOG.md.
file(STRINGS ${PROJECT_SOURCE_DIR}/debian/control debian_maintainer REGEX "^Maintainer: ")
string(REGEX REPLACE "^Maintainer: " "" debian_maintainer "${debian_maintainer}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/debian/control)
add_custom_command(OUTPUT changelog.debian
  COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/CHANGELOG.md -DOUTPUT=changelog.debian
    -DPACKAGE=${PROJECT_NAME} "-DMAINTAINER=${debian_maintainer}" -P ${PROJECT_SOURCE_DIR}/cmake/debian_changelog.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/cmake/debian_changelog.cmake VERBATIM)
add_custom_target(debian_changelog_built ALL DEPENDS changelog.debian)
add_custom_target(debian-changelog
  COMMAND ${CMAKE_COMMAND} -E copy changelog.debian ${PROJECT_SOURCE_DIR}/debian/changelog
  DEPENDS changelog.debian VERBATIM)
