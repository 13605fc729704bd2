# The checks of the fuzz targets, replayed without libFuzzer on their seeds
# and on the inputs of every finding so far (fuzz/regress/<target>), with
# undefined behaviour fatal in every build.
set(fuzz_dir ${PROJECT_SOURCE_DIR}/fuzz)
foreach(entry vorla_context:context_vorla vorla16_context:context_vorla pi_context:context_pi
              pi32_context:context_pi cmdline:cmdline prompts:prompts)
  string(REPLACE ":" ";" entry ${entry})
  list(GET entry 0 target)
  list(GET entry 1 source)
  add_executable(fuzz_replay_${target} ${fuzz_dir}/${source}.cpp ${fuzz_dir}/replay.cpp)
  target_include_directories(fuzz_replay_${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(fuzz_replay_${target} PRIVATE MP_ASSERTIONS)
  target_link_libraries(fuzz_replay_${target} PRIVATE console split)
  target_compile_options(fuzz_replay_${target} PRIVATE -fsanitize=undefined -fno-sanitize-recover=undefined)
  target_link_options(fuzz_replay_${target} PRIVATE -fsanitize=undefined)
  set(inputs ${fuzz_dir}/corpus/${target})
  if(EXISTS ${fuzz_dir}/regress/${target})
    list(APPEND inputs ${fuzz_dir}/regress/${target})
  endif()
  add_test(NAME fuzz_regress.${target} COMMAND fuzz_replay_${target} ${inputs})
  set_tests_properties(fuzz_regress.${target} PROPERTIES TIMEOUT ${test_guard})
endforeach()
target_compile_definitions(fuzz_replay_vorla16_context PRIVATE VORLA_CFG16)
target_compile_definitions(fuzz_replay_pi32_context PRIVATE PI_CFG32)
