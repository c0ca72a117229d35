# Runs rig_probe through the emulator and checks what arrives and what comes back:
#   cmake -DEMULATOR=... -DPROBE=... -DCODE=n [-DWINDOW=ON | -DCRASH=ON] -P rig_check.cmake
# With CRASH the probe dies of an access violation before printing: it must
# end at once with a failing code (no debugger may keep it alive), not CODE.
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
  # The backtrace that winedbg prints may stand in the output, the arguments may not.
  if(NOT rc MATCHES "^[1-9][0-9]*$" OR rc STREQUAL CODE OR out MATCHES "two words")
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
