# The manual pages format without a warning.
foreach(page vorla pi)
  add_test(NAME man_page_${page}
    COMMAND sh -c "out=$(groff -man -ww -z \"$1\" 2>&1); test -z \"$out\" || { echo \"$out\"; exit 1; }" sh
            ${PROJECT_SOURCE_DIR}/man/${page}.1)
endforeach()
