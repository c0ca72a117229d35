# What `cmake --install` puts where, and the packages CPack makes of it:
#   native:  bin/tavisto and share/man/man1/tavisto.1 (docs/tavisto.1.in with
#            the commands' options, cli/manual_page.cpp), packed as
#            Tavisto-<version>-Linux.tar.gz
#   windows: Setup.exe, tavisto.exe, launcher.exe and the vendor's README.txt side by side,
#            packed as Tavisto-<version>-win32.zip
# The programs ship stripped (cmake/release.cmake); their debug information,
# <program>.debug, goes to the symbols archive beside the package:
# Tavisto-<version>-Linux-symbols.tar.gz, Tavisto-<version>-win32-symbols.zip.
# CPack's archives are then rewritten in a fixed form (cmake/fixed_archive.py),
# so the same commit packs to the same bytes.
# The version is PROJECT_VERSION, the same one the version resources and
# `tavisto --version` carry.
include(GNUInstallDirs)

# tavisto_install_program(TARGET DESTINATION): the program, and its debug
# information when the build split it off.
function(tavisto_install_program target destination)
  install(TARGETS ${target} RUNTIME DESTINATION ${destination} COMPONENT program)
  if(NOT TAVISTO_SANITIZE AND NOT TAVISTO_FUZZ AND CMAKE_OBJCOPY)
    install(FILES $<TARGET_FILE:${target}>.debug DESTINATION ${destination} COMPONENT symbols)
  endif()
endfunction()

if(WIN32)
  configure_file(${PROJECT_SOURCE_DIR}/docs/vendor-readme.txt ${PROJECT_BINARY_DIR}/README.txt @ONLY NEWLINE_STYLE CRLF)
  tavisto_install_program(tavisto .)
  if(TARGET Setup)
    tavisto_install_program(Setup .)
  endif()
  # The launcher of the single download, beside tavisto.exe, where bundle looks for it.
  if(TARGET launcher)
    tavisto_install_program(launcher .)
  endif()
  install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION . COMPONENT program)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
  # The files at the top of the zip: the vendor unpacks it into the installer folder.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  # The prose with the version, then the options from the commands' rows.
  configure_file(${PROJECT_SOURCE_DIR}/docs/tavisto.1.in ${PROJECT_BINARY_DIR}/docs/tavisto.1.in @ONLY)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/tavisto.1
    COMMAND tavisto_manual ${PROJECT_BINARY_DIR}/docs/tavisto.1.in ${PROJECT_BINARY_DIR}/tavisto.1
    DEPENDS tavisto_manual ${PROJECT_BINARY_DIR}/docs/tavisto.1.in
    COMMENT "Writing the manual page")
  add_custom_target(tavisto_manual_page ALL DEPENDS ${PROJECT_BINARY_DIR}/tavisto.1)
  tavisto_install_program(tavisto ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_BINARY_DIR}/tavisto.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)
  set(CPACK_GENERATOR TGZ)
  set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_NAME})
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()

set(CPACK_PACKAGE_NAME Tavisto)
set(CPACK_PACKAGE_VENDOR "Zandrel, Ltd.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CPACK_SYSTEM_NAME})
set(CPACK_SOURCE_GENERATOR "")
# One archive per component: the package under its usual name, the symbols beside it.
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program symbols)
set(CPACK_ARCHIVE_PROGRAM_FILE_NAME ${CPACK_PACKAGE_FILE_NAME})
set(CPACK_ARCHIVE_SYMBOLS_FILE_NAME ${CPACK_PACKAGE_FILE_NAME}-symbols)
# Then each archive in its fixed form, with the times of SOURCE_DATE_EPOCH
# when CPack runs, else of the commit.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/fixed_archives.cmake)
set(CPACK_TAVISTO_PYTHON ${Python3_EXECUTABLE})
set(CPACK_TAVISTO_SOURCE_DIR ${PROJECT_SOURCE_DIR})
include(CPack)
