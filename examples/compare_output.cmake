# Run by CTest: runs PROGRAM on DOCUMENT and compares what it prints with
# the file EXPECTED, whose lines may name the document as <DOCUMENT>.
execute_process(COMMAND ${PROGRAM} ${DOCUMENT} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} ${DOCUMENT} exited with ${result}: ${err}")
endif()
file(READ ${EXPECTED} expected)
string(REPLACE "<DOCUMENT>" "${DOCUMENT}" expected "${expected}")
if(NOT out STREQUAL expected)
  message(FATAL_ERROR "${PROGRAM} ${DOCUMENT} printed\n${out}\ninstead of\n${expected}")
endif()
