# The kernel against GMP and against its plain reference loops, once for each
# CPU path: kernel_tests_<path> runs every test on that path only, with the
# preconditions asserted; on a processor that cannot run a path its tests
# are reported as skipped.
set(kernel_test_sources kernel_test.cpp fast_test.cpp fused_test.cpp writer_test.cpp preconditions_test.cpp
                        wavefront_test.cpp)
foreach(path IN ITEMS portable x86 bmi2)
  add_executable(kernel_tests_${path} ${kernel_test_sources})
  target_compile_definitions(kernel_tests_${path} PRIVATE KERNEL_TEST_PATH=cpu_path::${path} MP_ASSERTIONS)
  target_include_directories(kernel_tests_${path} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(kernel_tests_${path} PRIVATE kernel GTest::gtest_main PkgConfig::GMP)
  gtest_discover_tests(kernel_tests_${path} TEST_PREFIX ${path}. TEST_FILTER "-Wavefront*" DISCOVERY_TIMEOUT 60)
  # the loops on teams of threads, which the ThreadSanitizer build runs by this label
  gtest_discover_tests(kernel_tests_${path} TEST_PREFIX ${path}. TEST_FILTER "Wavefront*" DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS threads)
endforeach()

# What the primitives do with broken preconditions where the assertions are
# off, as in the programs: nothing outside the number changes (every path).
add_executable(kernel_clamp_test kernel_clamp_test.cpp)
target_include_directories(kernel_clamp_test PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(kernel_clamp_test PRIVATE kernel GTest::gtest_main)
gtest_discover_tests(kernel_clamp_test DISCOVERY_TIMEOUT 60)

# The error bounds against exact errors (GMP), the proven count against its
# plain definition, pi's far bits against the reference decimals.
add_executable(proven_test proven_test.cpp)
target_compile_definitions(proven_test PRIVATE MP_ASSERTIONS VORLA_PI_REF="${CMAKE_CURRENT_LIST_DIR}/ref/pi.txt")
target_include_directories(proven_test PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(proven_test PRIVATE kernel GTest::gtest_main PkgConfig::GMP)
gtest_discover_tests(proven_test DISCOVERY_TIMEOUT 60)
