# The manual pages format without a warning.
foreach(page vorla pi)
  add_test(NAME man_page_${page}
    COMMAND sh -c "out=$(groff -man -ww -z \"$1\" 2>&1); test -z \"$out\" || { echo \"$out\"; exit 1; }" sh
            ${PROJECT_SOURCE_DIR}/man/${page}.1)
endforeach()
# The pages as installed and as man shows them; the README's two commands.
foreach(group IN ITEMS ManPage Readme)
  add_test(NAME docs.${group} COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/test_docs.py ${group}Test)
  set_tests_properties(docs.${group} PROPERTIES ENVIRONMENT "MAN_DIR=${CMAKE_BINARY_DIR}/packaging" TIMEOUT ${test_guard})
endforeach()

# The README's example sessions, run and compared with what it shows.
add_test(NAME docs.Transcripts COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/test_transcripts.py)
set_tests_properties(docs.Transcripts PROPERTIES ENVIRONMENT "${py_env}" TIMEOUT ${test_guard})
