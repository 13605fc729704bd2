# The programs as Linux tools, end to end through pipes, pseudo-terminals and
# an interactive bash: one CTest entry per group, run in parallel.
foreach(group IN ITEMS JobControl Pipeline QuickEscape Counts Threads Streams Signals VorlaSave LineWidth Builds)
  add_test(NAME linux.${group} COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/test_linux.py -v ${group}Test)
  set_tests_properties(linux.${group} PROPERTIES ENVIRONMENT "${py_env}" TIMEOUT ${test_guard})
endforeach()
set_tests_properties(linux.Threads PROPERTIES LABELS threads)
