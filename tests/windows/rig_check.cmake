# Runs rig_probe through the emulator and checks what arrives and what comes back:
#   cmake -DEMULATOR=... -DPROBE=... -DCODE=n [-DWINDOW=ON | -DCRASH=ON] -P rig_check.cmake
# With CRASH the probe dies of an access violation before printing: it must
# end at once (no debugger may keep it alive) with a failing code or Wine's
# report of the crash.
# The arguments carry spaces, quotes, backslashes and an empty one; an empty list
# element would vanish on expansion, so they are written out twice.
set(expected "[two words]\n[quo\"te]\n[C:\\Apps\\]\n[]\n[*.exe]\n")
set(mode)
if(WINDOW)
  set(mode --window)
elseif(CRASH)
  set(mode --crash)
endif()
execute_process(COMMAND ${EMULATOR} ${PROBE} ${CODE} ${mode} "two words" "quo\"te" "C:\\Apps\\" "" "*.exe"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
if(CRASH)
  # The arguments may not stand in the output. Wine has been seen to give exit
  # code 0 after a crash under load; then its report must be there, which
  # fails every test under Wine (TAVISTO_CRASH_TEXT in tests/CMakeLists.txt).
  set(reported OFF)
  if(out MATCHES "Unhandled exception: ")
    set(reported ON)
  endif()
  if(NOT rc MATCHES "^[0-9]+$" OR (rc STREQUAL "0" AND NOT reported) OR (rc STREQUAL CODE AND NOT reported)
     OR out MATCHES "two words")
    message(FATAL_ERROR "the crash gave exit code ${rc}, expected a failure at once\nstdout:\n${out}\nstderr:\n${err}")
  endif()
  return()
endif()
if(NOT rc STREQUAL CODE)
  message(FATAL_ERROR "exit code ${rc}, expected ${CODE}\nstdout:\n${out}\nstderr:\n${err}")
endif()

string(REPLACE "\r\n" "\n" out "${out}")
if(WINDOW)
  if(NOT out MATCHES "^window [1-9][0-9]*x[1-9][0-9]*\n")
    message(FATAL_ERROR "no window on the display\nstdout:\n${out}\nstderr:\n${err}")
  endif()
  string(REGEX REPLACE "^window [^\n]*\n" "" out "${out}")
endif()
if(NOT out STREQUAL expected)
  message(FATAL_ERROR "arguments arrived changed\nexpected:\n${expected}got:\n${out}\nstderr:\n${err}")
endif()
