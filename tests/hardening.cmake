add_executable(hardening_test hardening_test.cpp)
target_include_directories(hardening_test PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(hardening_test PRIVATE console GTest::gtest_main)
gtest_discover_tests(hardening_test DISCOVERY_TIMEOUT 60)
