# Fused passes (several terms, divisions or digits at once) against the single
# steps of the plain loops, on the x86-64 forms and on the portable ones.
add_executable(fused_test fused_test.cpp)
target_link_libraries(fused_test PRIVATE console GTest::gtest_main)
gtest_discover_tests(fused_test DISCOVERY_TIMEOUT 60)

add_executable(fused_test_portable fused_test.cpp)
target_compile_definitions(fused_test_portable PRIVATE MP_PORTABLE)
target_link_libraries(fused_test_portable PRIVATE console GTest::gtest_main)
gtest_discover_tests(fused_test_portable TEST_PREFIX portable. DISCOVERY_TIMEOUT 60)
