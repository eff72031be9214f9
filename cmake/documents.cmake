# SPDX-License-Identifier: MIT
# The documents that go with the program, in the form Debian asks for: the
# manual, and CHANGELOG.md as a Debian changelog signed by the package's
# contact, both compressed with gzip -9n (no name or time stored, so the
# bytes depend on the text alone); and the license as a machine-readable
# copyright file.
find_program(GZIP gzip REQUIRED)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)

configure_file(docs/tuskel.1.in tuskel.1 @ONLY)

add_custom_command(OUTPUT tuskel.1.gz COMMAND ${GZIP} -9n --keep --force tuskel.1 DEPENDS tuskel.1 VERBATIM)
add_custom_command(OUTPUT changelog.gz
  COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/CHANGELOG.md -DOUTPUT=changelog
    -DPACKAGE=${PROJECT_NAME} "-DMAINTAINER=${CPACK_PACKAGE_CONTACT}"
    -P ${PROJECT_SOURCE_DIR}/cmake/debian_changelog.cmake
  COMMAND ${GZIP} -9n --force changelog
  DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/cmake/debian_changelog.cmake VERBATIM)
add_custom_target(documents ALL DEPENDS tuskel.1.gz changelog.gz)
# tuskel-mpi's manual, where it is built; the two are installed as a
# component of their own, only when it is asked for (cmake --install
# --component mpi), so that tuskel's install and package need no MPI.
if(tuskel_mpi_built)
  configure_file(docs/tuskel-mpi.1.in tuskel-mpi.1 @ONLY)
  add_custom_command(OUTPUT tuskel-mpi.1.gz COMMAND ${GZIP} -9n --keep --force tuskel-mpi.1
    DEPENDS tuskel-mpi.1 VERBATIM)
  add_custom_target(mpi_manual ALL DEPENDS tuskel-mpi.1.gz)
  install(TARGETS tuskel-mpi RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT mpi EXCLUDE_FROM_ALL)
  install(FILES ${PROJECT_BINARY_DIR}/tuskel-mpi.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
    COMPONENT mpi EXCLUDE_FROM_ALL)
endif()

# The copyright file holds LICENSE's holder and its terms. Debian's format
# calls this license Expat: to it, "MIT" names a family of licenses.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE license_lines)
set(copyright_holders "")
set(license_terms "")
foreach(line IN LISTS license_lines)
  if(line MATCHES "^Copyright \\(c\\) (.*)$")
    set(copyright_holders "${CMAKE_MATCH_1}")
  elseif(copyright_holders AND line STREQUAL "")
    string(APPEND license_terms " .\n")
  elseif(copyright_holders)
    string(APPEND license_terms " ${line}\n")
  endif()
endforeach()
# The blank line after the holder's line opens the terms; it is no paragraph.
string(REGEX REPLACE "^ \\.\n" "" license_terms "${license_terms}")
if(NOT copyright_holders OR NOT license_terms)
  message(FATAL_ERROR "LICENSE has no \"Copyright (c)\" line followed by terms")
endif()
file(WRITE ${PROJECT_BINARY_DIR}/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: ${PROJECT_NAME}\n"
  "\n"
  "Files: *\n"
  "Copyright: ${copyright_holders}\n"
  "License: Expat\n"
  "${license_terms}")

install(FILES ${PROJECT_BINARY_DIR}/tuskel.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_BINARY_DIR}/changelog.gz ${PROJECT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
