# Word-wise primitives against the plain reference loops.
add_executable(fast_test fast_test.cpp)
target_link_libraries(fast_test PRIVATE console GTest::gtest_main)
gtest_discover_tests(fast_test DISCOVERY_TIMEOUT 60)

# The same tests on the portable C++ forms, without the x86-64 assembly.
add_executable(fast_test_portable fast_test.cpp)
target_compile_definitions(fast_test_portable PRIVATE MP_PORTABLE)
target_link_libraries(fast_test_portable PRIVATE console GTest::gtest_main)
gtest_discover_tests(fast_test_portable TEST_PREFIX portable. DISCOVERY_TIMEOUT 60)
