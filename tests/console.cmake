# Console services: scanners, usage texts, prompts, clock, output paths, and
# keys on a real pseudo-terminal.
add_executable(console_test ${CMAKE_CURRENT_LIST_DIR}/console_test.cpp)
target_link_libraries(console_test PRIVATE console GTest::gtest_main)
gtest_discover_tests(console_test DISCOVERY_TIMEOUT 60)

add_executable(key_probe ${CMAKE_CURRENT_LIST_DIR}/key_probe.cpp)
target_link_libraries(key_probe PRIVATE console)
add_test(NAME console_keys
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/test_keys.py)
set_tests_properties(console_keys PROPERTIES
  ENVIRONMENT "KEY_PROBE=$<TARGET_FILE:key_probe>" TIMEOUT 120)
