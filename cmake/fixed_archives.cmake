# CPack runs this after it made the packages: each is rewritten in its fixed
# form by fixed_archive.py.
foreach(archive IN LISTS CPACK_PACKAGE_FILES)
  execute_process(
    COMMAND ${CPACK_TAVISTO_PYTHON} ${CPACK_TAVISTO_SOURCE_DIR}/cmake/fixed_archive.py ${archive} ${CPACK_TAVISTO_SOURCE_DIR}
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "could not rewrite ${archive} in its fixed form")
  endif()
endforeach()
