# Installing and shipping docseal: the install tree (GNU directories), the CMake package and
# the pkg-config file that other builds find it by, and the packages CPack makes from that
# tree. Included from the top level once every target exists.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(DOCSEAL_SUMMARY "Password protection of PDF files with the PDF Standard security handler")

# ---- the shared library --------------------------------------------------------------------
# libdocseal.so.1 -> libdocseal.so.1.x.y, with libdocseal.so for the link step. The SONAME's
# major number changes only when a host built against the header could no longer run.
if(NOT WIN32)
  set_target_properties(docseal PROPERTIES VERSION ${PROJECT_VERSION}
                                           SOVERSION ${PROJECT_VERSION_MAJOR})
endif()

install(TARGETS docseal EXPORT docsealTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/docseal/docseal.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/docseal)
if(WIN32 AND DOCSEAL_DEF)
  # The module-definition file beside the import library, for hosts that make their own.
  install(FILES ${DOCSEAL_DEF} DESTINATION ${CMAKE_INSTALL_LIBDIR} RENAME docseal.def)
endif()

# ---- the tool ------------------------------------------------------------------------------
if(TARGET docseal_cli)
  # `docseal --version` prints the project's version.
  target_compile_definitions(docseal_cli PRIVATE DOCSEAL_VERSION="${PROJECT_VERSION}")
  # Found beside the library wherever the tree is installed.
  file(RELATIVE_PATH DOCSEAL_BIN_TO_LIB ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set_target_properties(docseal_cli PROPERTIES INSTALL_RPATH "$ORIGIN/${DOCSEAL_BIN_TO_LIB}")
  install(TARGETS docseal_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  # Re-run the configuration when the man page or the completion script appears or goes.
  set(DOCSEAL_MAN_PAGE ${PROJECT_SOURCE_DIR}/tools/docseal.1)
  set(DOCSEAL_BASH_COMPLETION ${PROJECT_SOURCE_DIR}/tools/docseal.bash-completion)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools)
  if(EXISTS ${DOCSEAL_MAN_PAGE})
    # Installed compressed, as man pages are on Debian (policy 12.1); -n keeps the name and time
    # out of the archive, so that two builds of one page give the same bytes.
    set(DOCSEAL_MAN_PAGE_GZ ${PROJECT_BINARY_DIR}/docseal.1.gz)
    add_custom_command(OUTPUT ${DOCSEAL_MAN_PAGE_GZ}
      COMMAND gzip -9 -n -c ${DOCSEAL_MAN_PAGE} > ${DOCSEAL_MAN_PAGE_GZ}
      DEPENDS ${DOCSEAL_MAN_PAGE} VERBATIM)
    add_custom_target(docseal_man_page ALL DEPENDS ${DOCSEAL_MAN_PAGE_GZ})
    install(FILES ${DOCSEAL_MAN_PAGE_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
  if(EXISTS ${DOCSEAL_BASH_COMPLETION})
    # bash-completion loads completions/NAME when the command NAME is first completed.
    install(FILES ${DOCSEAL_BASH_COMPLETION}
      DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME docseal)
  endif()
endif()

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

# ---- found by other builds -----------------------------------------------------------------
# find_package(docseal) gives docseal::docseal. Every path in the package is relative to the
# file that holds it, so the tree may be moved after it is installed.
set(DOCSEAL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/docseal)
install(EXPORT docsealTargets NAMESPACE docseal:: DESTINATION ${DOCSEAL_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/docsealConfig.cmake.in
  ${PROJECT_BINARY_DIR}/docsealConfig.cmake INSTALL_DESTINATION ${DOCSEAL_CMAKE_DIR})
# A host built against 1.x runs with any later 1.y: the SONAME's promise.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/docsealConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/docsealConfig.cmake
              ${PROJECT_BINARY_DIR}/docsealConfigVersion.cmake
  DESTINATION ${DOCSEAL_CMAKE_DIR})

# pkg-config: the prefix is found from the .pc file's own place (${pcfiledir}).
set(DOCSEAL_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH DOCSEAL_PC_TO_PREFIX ${CMAKE_INSTALL_PREFIX}/${DOCSEAL_PKGCONFIG_DIR}
     ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" DOCSEAL_PC_TO_PREFIX "${DOCSEAL_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/docseal.pc.in ${PROJECT_BINARY_DIR}/docseal.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/docseal.pc DESTINATION ${DOCSEAL_PKGCONFIG_DIR})

# ---- packages ------------------------------------------------------------------------------
set(CPACK_PACKAGE_NAME docseal)
set(CPACK_PACKAGE_VENDOR "docseal developers")
set(CPACK_PACKAGE_CONTACT "docseal developers <docseal@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${DOCSEAL_SUMMARY})
set(CPACK_PACKAGE_DESCRIPTION
    "docseal encrypts PDF files with AES-256 (revision 6) or RC4 (revisions 2 and 3) and \
removes the protection of the Standard security handler again (RC4, AES-128, AES-256). The package holds the shared library libdocseal.so, its C \
header, the CMake package and pkg-config file for building against it, and the docseal \
command-line tool.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_PACKAGE_CHECKSUM SHA256)
if(NOT CPACK_GENERATOR)
  set(CPACK_GENERATOR TGZ)
endif()

# Debian: one package, installed under /usr; the run-time dependencies (the C and C++
# runtimes, zlib) are read from the binaries by dpkg-shlibdeps.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
include(CPack)

# The Windows zip: both DLLs cross-built with the MinGW-w64 presets, their import libraries,
# .def files and the header (packaging/windows/make_zip.cmake; also runs on its own with
# cmake -P).
if(NOT CMAKE_CROSSCOMPILING)
  add_custom_target(windows_zip
    COMMAND ${CMAKE_COMMAND} -DBUILD_ROOT=${PROJECT_BINARY_DIR}/windows-zip
            -DOUTPUT_DIR=${PROJECT_BINARY_DIR} -P ${PROJECT_SOURCE_DIR}/packaging/windows/make_zip.cmake
    USES_TERMINAL
    COMMENT "Building docseal.dll for 32- and 64-bit Windows and packing the zip")
endif()
