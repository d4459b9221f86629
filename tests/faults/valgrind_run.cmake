# Runs one batch transcript of polycalc-cli under valgrind: any invalid access, use of an
# uninitialised value or leaked block fails, and so does any output other than the one expected.
# CTest passes VALGRIND, CLI (the program), DATA (the fixture folder) and RUN (the transcript).
if(RUN STREQUAL "transcript")
  # Every operation, twice the letter, and at the end a failure: Q has x^-2 and the point is 0.
  set(args --var t p.txt q.txt compare value=2 value=$A derivative sum square
           diff var=z square value=0 derivative)
  set(expected_status 1)
elseif(RUN STREQUAL "load_failure")
  # Q's file fails on its third token, after one term has been read into the new list.
  set(args p.txt bad.txt sum)
  set(expected_status 1)
else()
  message(FATAL_ERROR "unknown transcript ${RUN}")
endif()

set(log ${CMAKE_CURRENT_BINARY_DIR}/valgrind_${RUN}.log)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C
          ${VALGRIND} --leak-check=full --error-exitcode=1 --log-file=${log}
          --suppressions=${CMAKE_CURRENT_LIST_DIR}/valgrind.supp ${CLI} ${args}
  WORKING_DIRECTORY ${DATA}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(READ ${log} report)
file(READ ${DATA}/${RUN}.out expected_out)
file(READ ${DATA}/${RUN}.err expected_err)

# The program's own failure also exits with 1, so valgrind's verdict is read from its report.
if(NOT report MATCHES "ERROR SUMMARY: 0 errors")
  message(FATAL_ERROR "valgrind found errors:\n${report}")
endif()
if(NOT status EQUAL expected_status)
  message(FATAL_ERROR "exit status ${status}, expected ${expected_status}\n${err}")
endif()
if(NOT out STREQUAL expected_out)
  message(FATAL_ERROR "stdout:\n${out}\nexpected:\n${expected_out}")
endif()
if(NOT err STREQUAL expected_err)
  message(FATAL_ERROR "stderr:\n${err}\nexpected:\n${expected_err}")
endif()
message(STATUS "valgrind: no errors, no leaks; output as expected")
