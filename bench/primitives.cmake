# Per-primitive timings: word-wise, plain and GMP's mpn on the same bits.
add_executable(bench_primitives ${CMAKE_CURRENT_SOURCE_DIR}/primitives.cpp)
target_link_libraries(bench_primitives PRIVATE console benchmark::benchmark PkgConfig::GMP)
