# The Python tests: whole programs through pipes and pseudo-terminals. One CTest
# entry per group of a file, so that the groups run in parallel.

add_test(NAME console_keys COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/test_keys.py)
set_tests_properties(console_keys PROPERTIES ENVIRONMENT "KEY_PROBE=$<TARGET_FILE:key_probe>" TIMEOUT ${test_guard})

foreach(group IN ITEMS Digits Agreement Layout Console Texts Escape Context WriteFailure SaveFailure Memory)
  add_test(NAME vorla.${group} COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/test_vorla.py ${group}Test)
  set_tests_properties(vorla.${group} PROPERTIES ENVIRONMENT "${py_env}" TIMEOUT ${test_guard})
endforeach()

# pi on 16-bit limbs, then the same tests on pi32.
foreach(group Digits Large PeriodicSave Escape ContextFile OtherBuild Prompts DecimalsFile)
  add_test(NAME pi_${group} COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/test_pi.py -v ${group})
  set_tests_properties(pi_${group} PROPERTIES ENVIRONMENT "${py_env}" TIMEOUT ${test_guard})
endforeach()
foreach(group Digits Large Beyond16Bits PeriodicSave Escape ContextFile OtherBuild Prompts DecimalsFile)
  add_test(NAME pi32_${group} COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/test_pi.py -v ${group})
  set_tests_properties(pi32_${group} PROPERTIES ENVIRONMENT "${py_env};PI_PROGRAM=pi32" TIMEOUT ${test_guard})
endforeach()
# A million decimals by pi32, about a minute; labelled slow.
add_test(NAME pi32_Million COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/test_pi.py -v Million)
set_tests_properties(pi32_Million PROPERTIES ENVIRONMENT "${py_env};PI_PROGRAM=pi32" TIMEOUT ${test_guard}
                     LABELS slow)

# Whole runs: fused passes against single steps (-t:-1), and ESC between passes.
foreach(group IN ITEMS Files Escape)
  add_test(NAME fused.${group} COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/test_fused.py ${group}Test)
  set_tests_properties(fused.${group} PROPERTIES ENVIRONMENT "${py_env}" TIMEOUT ${test_guard})
endforeach()

# Crash, fault and bad-input tests: kills inside saves, write failures at each
# write, the terminal after every way out, values that wrap, files in the way.
# And the files a user keeps: links and FIFOs at the names, kills while a
# decimals file is written, closed descriptors, two runs at once, backups,
# context files unreadable or not the user's, file-size limits.
foreach(group IN ITEMS CrashPi CrashVorla SaveFailure PeriodicSaveFailure Terminal BadInput
                       Links KilledWriter Descriptors TwoRuns Backups ContextAccess Owners SizeLimit)
  add_test(NAME hardening.${group}
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/test_hardening.py ${group}Test)
  set_tests_properties(hardening.${group} PROPERTIES
                       ENVIRONMENT "${py_env}" TIMEOUT ${test_guard})
endforeach()

# The decimals each run proves, against the true ones: every count to 3000,
# random counts to 157,814 (16-bit) and 200,000 (32-bit), the texts, resumes.
# Slow under the sanitizers. The counts to a million take minutes: label long,
# outside the default run (ctest -L long runs them).
foreach(group IN ITEMS EveryCount RandomCount Text Resume)
  add_test(NAME proven.${group} COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/test_proven.py ${group}Test)
  set_tests_properties(proven.${group} PROPERTIES ENVIRONMENT "${py_env}" TIMEOUT ${test_guard})
endforeach()
set_tests_properties(proven.EveryCount proven.RandomCount PROPERTIES LABELS slow)
add_test(NAME proven.Long COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/test_proven.py LongTest)
set_tests_properties(proven.Long PROPERTIES ENVIRONMENT "${py_env}" TIMEOUT 3600 LABELS "slow;long")

# Decimals files that cannot be written or completed (file-size limits,
# faults injected at each step, a full file system): the context of the
# writer is saved, and the next run writes the files whole. And the last
# byte of the console texts after every way a run ends.
foreach(group IN ITEMS SizeLimit Faults FullDisk LastLine)
  add_test(NAME endings.${group} COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/test_endings.py ${group}Test)
  set_tests_properties(endings.${group} PROPERTIES ENVIRONMENT "${py_env}" TIMEOUT ${test_guard})
endforeach()

# What a new user meets: values and answers that are not numbers, a
# directory that cannot take the decimals, the context files by their real
# names, the 16-bit limit named.
foreach(group IN ITEMS Values Directory Names Limit)
  add_test(NAME newuser.${group} COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/test_newuser.py ${group}Test)
  set_tests_properties(newuser.${group} PROPERTIES ENVIRONMENT "${py_env}" TIMEOUT ${test_guard})
endforeach()

# The passes and the split engine, each forced, on the same runs.
foreach(group IN ITEMS EveryCount RandomCount LargeCount OutOfMemory Stop Team)
  add_test(NAME engines.${group} COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/test_engines.py ${group}Test)
  set_tests_properties(engines.${group} PROPERTIES ENVIRONMENT "${py_env}" TIMEOUT ${test_guard})
endforeach()
set_tests_properties(engines.LargeCount PROPERTIES LABELS slow)
set_tests_properties(engines.Team PROPERTIES LABELS threads)
