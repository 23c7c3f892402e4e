# Runs uic on one form and makes its setupUi name the top widget whatever name it had before; uic itself
# names the top widget only while it has no name.
#   cmake -DUIC=<uic> -DFORM=<form.ui> -DOUT=<header> -P uic_named_top.cmake
execute_process(COMMAND "${UIC}" "${FORM}" OUTPUT_VARIABLE code ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "uic failed on ${FORM}: ${err}")
endif()
set(guard_re "if \\(([A-Za-z_][A-Za-z0-9_]*)->objectName\\(\\)\\.isEmpty\\(\\)\\)\n *")
string(REGEX MATCHALL "${guard_re}" guards "${code}")
list(LENGTH guards n)
if(NOT n EQUAL 1)
  message(FATAL_ERROR "${FORM}: expected one naming test of the top widget in the uic output, found ${n}")
endif()
string(REPLACE "${guards}" "" code "${code}")
file(WRITE "${OUT}.tmp" "${code}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
