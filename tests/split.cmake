# The split engine's closed forms against the kernel's plain loops; the runs
# on threads also under the label that the ThreadSanitizer build runs.
add_executable(split_test split_test.cpp)
target_compile_definitions(split_test PRIVATE MP_ASSERTIONS)
target_include_directories(split_test PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(split_test PRIVATE split GTest::gtest_main)
gtest_discover_tests(split_test TEST_FILTER "-*Threaded*:*InHalves*" DISCOVERY_TIMEOUT 60)
gtest_discover_tests(split_test TEST_FILTER "*Threaded*:*InHalves*" DISCOVERY_TIMEOUT 60 PROPERTIES LABELS threads)
