# Crash, fault and bad-input tests: kills inside saves, write failures at each
# write, the terminal after every way out, values that wrap, files in the way.
add_executable(hardening_test ${CMAKE_CURRENT_LIST_DIR}/hardening_test.cpp)
target_link_libraries(hardening_test PRIVATE console GTest::gtest_main)
gtest_discover_tests(hardening_test DISCOVERY_TIMEOUT 60)

if(TARGET pi)
  foreach(group IN ITEMS CrashPi CrashVorla SaveFailure PeriodicSaveFailure DecimalsFailure FullDisk Terminal BadInput)
    add_test(NAME hardening.${group}
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/test_hardening.py ${group}Test)
    set_tests_properties(hardening.${group} PROPERTIES
      ENVIRONMENT "VORLA=$<TARGET_FILE:vorla>;VORLA16=$<TARGET_FILE:vorla16>;PI=$<TARGET_FILE:pi>;PI_REF=${CMAKE_CURRENT_LIST_DIR}/ref/pi.txt"
      TIMEOUT 300)
  endforeach()
endif()
