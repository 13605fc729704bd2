# Console services: scanners, usage texts and prompts (through the programs'
# own tables), clock, output paths. Keys on a real pseudo-terminal go through
# key_probe (python.cmake).
add_executable(console_test console_test.cpp)
target_include_directories(console_test PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(console_test PRIVATE console split GTest::gtest_main)
gtest_discover_tests(console_test DISCOVERY_TIMEOUT 60)

add_executable(key_probe key_probe.cpp)
target_link_libraries(key_probe PRIVATE console)
