# Runs on teams of threads stopped in each phase (ESC at a terminal, SIGKILL
# after a periodic save) or again and again by Ctrl-Z, and resumed on other
# counts of threads: one CTest entry per group and program, labelled threads
# with the kernel's tests of the threaded loops.

foreach(group IN ITEMS Escape Kill Stop)
  foreach(kind IN ITEMS vorla vorla16 pi_formula_1 pi_formula_3 pi32)
    add_test(NAME threads.${group}.${kind}
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/test_threads.py ${group}Test.test_${kind})
    set_tests_properties(threads.${group}.${kind} PROPERTIES ENVIRONMENT "${py_env}"
                         TIMEOUT ${test_guard} LABELS threads)
  endforeach()
endforeach()
