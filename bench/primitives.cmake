# Per-primitive timings: each path, the plain loops and GMP's mpn on the same bits.
add_executable(bench_primitives ${CMAKE_CURRENT_SOURCE_DIR}/primitives.cpp)
target_include_directories(bench_primitives PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(bench_primitives PRIVATE kernel benchmark::benchmark PkgConfig::GMP)
