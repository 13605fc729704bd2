add_executable(hardening_test hardening_test.cpp)
target_include_directories(hardening_test PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(hardening_test PRIVATE console GTest::gtest_main)
gtest_discover_tests(hardening_test DISCOVERY_TIMEOUT 60)

# Faults injected under LD_PRELOAD into whole programs: failed opens, reads
# and allocations that no file mode or limit can cause when run as root.
add_library(fault_inject MODULE fault_inject.cpp)
# the sanitizers' runtime must come first in a process; this one would not
target_compile_options(fault_inject PRIVATE -fno-sanitize=all)
target_link_options(fault_inject PRIVATE -fno-sanitize=all)
