# What the emulator agrees to run as a Windows program:
#   cmake -DEMULATOR=... -DWORK=DIR -P rig_program_check.cmake
# A file that is no Windows program would run on the host under Wine and its
# exit code pass for the program's, so it is refused with 126 and a message;
# Wine's own programs and batch files still run and give their exit codes.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(WRITE "${WORK}/host.sh" "#!/bin/sh\nexit 0\n")
file(CHMOD "${WORK}/host.sh" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
file(WRITE "${WORK}/probe.bat" "@exit /b 5\r\n")

# expect(WHAT CODE ERROR_MATCHING COMMAND...): run COMMAND through the emulator.
function(expect what code pattern)
  execute_process(COMMAND ${EMULATOR} ${ARGN} WORKING_DIRECTORY "${WORK}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc STREQUAL code)
    message(FATAL_ERROR "${what}: exit code ${rc}, expected ${code}\nstdout:\n${out}\nstderr:\n${err}")
  endif()
  if(NOT err MATCHES "${pattern}")
    message(FATAL_ERROR "${what}: stderr does not match '${pattern}'\nstderr:\n${err}")
  endif()
endfunction()

set(refused "^wine-run: [^\n]* is no Windows program")
expect("a host program that exits 0" 126 "${refused}" "${CMAKE_COMMAND}" -E true)
expect("a shell script that exits 0" 126 "${refused}" "${WORK}/host.sh")
expect("Wine's own cmd" 3 "" cmd /c exit 3)
expect("a batch file" 5 "" "${WORK}/probe.bat")
