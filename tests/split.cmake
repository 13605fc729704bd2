# The split engine's closed forms against the kernel's plain loops.
add_executable(split_test split_test.cpp)
target_compile_definitions(split_test PRIVATE MP_ASSERTIONS)
target_include_directories(split_test PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(split_test PRIVATE split GTest::gtest_main)
gtest_discover_tests(split_test DISCOVERY_TIMEOUT 60)
