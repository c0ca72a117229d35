# How the programs that ship are built: the same bytes from the same commit,
# stripped with their debug information beside them, and signed when the
# vendor gives a certificate. Included before the subdirectories, so each
# shipped program's CMakeLists.txt calls tavisto_release_program(TARGET).

# The same commit builds to the same bytes in any folder: no source or build
# path in the objects (the build tree's own mapping comes last, so it wins for
# generated files; without a trailing separator it also maps the compiler's
# working folder, the debug information's DW_AT_comp_dir) and, on Windows, no
# link time in the PE header.
add_compile_options(
  "-ffile-prefix-map=${PROJECT_SOURCE_DIR}/="
  "-ffile-prefix-map=${PROJECT_BINARY_DIR}=.")
if(WIN32)
  add_link_options(-Wl,--no-insert-timestamp)
endif()

# Authenticode signing of Setup.exe and tavisto.exe with the vendor's
# certificate (PKCS#12). The password is read from TAVISTO_SIGN_PASSWORD_FILE,
# or else from the environment variable TAVISTO_SIGN_PASSWORD when the build
# runs; it never goes on a command line or into the cache.
set(TAVISTO_SIGN_PKCS12 "$ENV{TAVISTO_SIGN_PKCS12}" CACHE FILEPATH
  "PKCS#12 file with the certificate and key that sign the Windows programs; empty: unsigned")
set(TAVISTO_SIGN_PASSWORD_FILE "$ENV{TAVISTO_SIGN_PASSWORD_FILE}" CACHE FILEPATH
  "file that holds the PKCS#12 password; empty: the TAVISTO_SIGN_PASSWORD environment variable")
set(TAVISTO_SIGN_TIMESTAMP_URL "" CACHE STRING
  "RFC 3161 time-stamp server for the signatures; empty: no time stamp")
set(TAVISTO_SIGN_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/authenticode-sign)
if(WIN32 AND TAVISTO_SIGN_PKCS12)
  if(NOT EXISTS "${TAVISTO_SIGN_PKCS12}")
    message(FATAL_ERROR "TAVISTO_SIGN_PKCS12: no file ${TAVISTO_SIGN_PKCS12}")
  endif()
  if(TAVISTO_SIGN_PASSWORD_FILE AND NOT EXISTS "${TAVISTO_SIGN_PASSWORD_FILE}")
    message(FATAL_ERROR "TAVISTO_SIGN_PASSWORD_FILE: no file ${TAVISTO_SIGN_PASSWORD_FILE}")
  endif()
  find_program(TAVISTO_OSSLSIGNCODE osslsigncode REQUIRED)
  message(STATUS "Signing Setup.exe and tavisto.exe with ${TAVISTO_SIGN_PKCS12}")
endif()

# tavisto_release_program(TARGET): once linked, the program's debug
# information moves to TARGET_FILE.debug, which the program names in its
# .gnu_debuglink section (gdb and addr2line find it there); then, on Windows
# with a certificate, the program is signed. Called after every other step
# that changes the linked program (its POST_BUILD commands run in the order
# they were added), since a signature covers the bytes as they are. Sanitizer
# and fuzzing builds keep their symbols in place for their reports.
function(tavisto_release_program target)
  if(NOT TAVISTO_SANITIZE AND NOT TAVISTO_FUZZ AND CMAKE_OBJCOPY)
    set(file $<TARGET_FILE:${target}>)
    # objcopy writes a new PE time stamp, the time it runs, unless
    # SOURCE_DATE_EPOCH says otherwise; 0, as the linker leaves it.
    set(objcopy ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${CMAKE_OBJCOPY})
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${objcopy} --only-keep-debug ${file} ${file}.debug
      COMMAND ${objcopy} --strip-all --add-gnu-debuglink=${file}.debug ${file}
      VERBATIM)
  endif()
  if(WIN32 AND TAVISTO_SIGN_PKCS12)
    # A program that could not be signed is removed, so an unsigned one can't
    # be packed in its place.
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND sh -c "\"$0\" \"$@\" || { rm -f \"$1\"; echo \"removed $1, which is not signed\" >&2; exit 1; }" ${TAVISTO_SIGN_SCRIPT}
              $<TARGET_FILE:${target}> ${TAVISTO_SIGN_PKCS12}
              "${TAVISTO_SIGN_PASSWORD_FILE}" "${TAVISTO_SIGN_TIMESTAMP_URL}"
      VERBATIM)
  endif()
endfunction()
