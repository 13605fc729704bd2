add_executable(hardening_test ${CMAKE_CURRENT_LIST_DIR}/hardening_test.cpp)
target_link_libraries(hardening_test PRIVATE console GTest::gtest_main)
gtest_discover_tests(hardening_test DISCOVERY_TIMEOUT 60)
