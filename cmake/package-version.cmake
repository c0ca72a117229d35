# Prints the version that a configured build tree packs, as project() gave it:
#   cmake -DTREE=BUILD_TREE -P cmake/package-version.cmake
include("${TREE}/CPackConfig.cmake")
execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${CPACK_PACKAGE_VERSION}")
