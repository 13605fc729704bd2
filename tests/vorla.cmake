# End-to-end tests of vorla and vorla16: digits, file layout, console texts,
# ESC and resume through a pseudo-terminal, the context file, failures.
foreach(group IN ITEMS Digits Agreement Layout Console Texts Escape Context WriteFailure SaveFailure Memory)
  add_test(NAME vorla.${group} COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/test_vorla.py ${group}Test)
  set_tests_properties(vorla.${group} PROPERTIES
    ENVIRONMENT "VORLA=$<TARGET_FILE:vorla>;VORLA16=$<TARGET_FILE:vorla16>"
    TIMEOUT 300)
endforeach()
