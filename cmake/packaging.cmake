# What `cmake --install` puts where, and the packages CPack makes of it:
#   native:  bin/tavisto and share/man/man1/tavisto.1, packed as a .tar.gz
#   windows: Setup.exe, tavisto.exe and the vendor's README.txt side by side,
#            packed as Tavisto-<version>-win32.zip
# The version is PROJECT_VERSION, the same one the version resources and
# `tavisto --version` carry.
include(GNUInstallDirs)

if(WIN32)
  configure_file(${PROJECT_SOURCE_DIR}/docs/vendor-readme.txt ${PROJECT_BINARY_DIR}/README.txt @ONLY NEWLINE_STYLE CRLF)
  install(TARGETS tavisto RUNTIME DESTINATION .)
  if(TARGET Setup)
    install(TARGETS Setup RUNTIME DESTINATION .)
  endif()
  install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
  # The files at the top of the zip: the vendor unpacks it into the installer folder.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  configure_file(${PROJECT_SOURCE_DIR}/docs/tavisto.1.in ${PROJECT_BINARY_DIR}/tavisto.1 @ONLY)
  install(TARGETS tavisto RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_BINARY_DIR}/tavisto.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  set(CPACK_GENERATOR TGZ)
  set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_NAME})
endif()

set(CPACK_PACKAGE_NAME Tavisto)
set(CPACK_PACKAGE_VENDOR "Zandrel, Ltd.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CPACK_SYSTEM_NAME})
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
