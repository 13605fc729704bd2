# The programs as Linux tools, end to end through pipes, pseudo-terminals and
# an interactive bash: one CTest entry per group, run in parallel.
set(linux_programs
    "VORLA=$<TARGET_FILE:vorla>;VORLA16=$<TARGET_FILE:vorla16>;PI=$<TARGET_FILE:pi>;PI32=$<TARGET_FILE:pi32>")
set(linux_refs "PI_REF=${CMAKE_CURRENT_LIST_DIR}/ref/pi.txt;E_REF=${CMAKE_CURRENT_LIST_DIR}/ref/e.txt")

foreach(group IN ITEMS JobControl Pipeline QuickEscape Counts Threads Streams Signals VorlaSave LineWidth Builds)
  add_test(NAME linux.${group} COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/test_linux.py -v ${group}Test)
  set_tests_properties(linux.${group} PROPERTIES ENVIRONMENT "${linux_programs};${linux_refs}" TIMEOUT 300)
endforeach()
set_tests_properties(linux.Threads PROPERTIES LABELS threads)
