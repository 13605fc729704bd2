# Console services: scanners, usage texts, prompts, clock, output paths. Keys
# on a real pseudo-terminal go through key_probe (python.cmake).
add_executable(console_test ${CMAKE_CURRENT_LIST_DIR}/console_test.cpp)
target_link_libraries(console_test PRIVATE console GTest::gtest_main)
gtest_discover_tests(console_test DISCOVERY_TIMEOUT 60)

add_executable(key_probe ${CMAKE_CURRENT_LIST_DIR}/key_probe.cpp)
target_link_libraries(key_probe PRIVATE console)
