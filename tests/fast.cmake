# Word-wise primitives against the plain reference loops.
add_executable(fast_test fast_test.cpp)
target_link_libraries(fast_test PRIVATE console GTest::gtest_main)
gtest_discover_tests(fast_test DISCOVERY_TIMEOUT 60)
