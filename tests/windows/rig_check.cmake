# Runs rig_probe through the emulator and checks what arrives and what comes back:
#   cmake -DEMULATOR=... -DPROBE=... -DCODE=n [-DWINDOW=ON] -P rig_check.cmake
# The arguments carry spaces, quotes, backslashes and an empty one; an empty list
# element would vanish on expansion, so they are written out twice.
set(expected "[two words]\n[quo\"te]\n[C:\\Apps\\]\n[]\n[*.exe]\n")
set(window)
if(WINDOW)
  set(window --window)
endif()
execute_process(COMMAND ${EMULATOR} ${PROBE} ${CODE} ${window} "two words" "quo\"te" "C:\\Apps\\" "" "*.exe"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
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
