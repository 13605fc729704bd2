# Fused passes against the single steps and against mpn_divrem_1.
add_executable(bench_fused ${CMAKE_CURRENT_SOURCE_DIR}/fused.cpp)
target_include_directories(bench_fused PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(bench_fused PRIVATE kernel benchmark::benchmark PkgConfig::GMP)
