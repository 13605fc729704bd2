# pi end to end: one CTest entry per group of the Python tests, so that they run in parallel.
if(TARGET pi)
  foreach(group Digits Large PeriodicSave Escape ContextFile Prompts DecimalsFile)
    add_test(NAME pi_${group} COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/test_pi.py -v ${group})
    set_tests_properties(pi_${group} PROPERTIES
      ENVIRONMENT "PI=$<TARGET_FILE:pi>;PI_REF=${CMAKE_CURRENT_SOURCE_DIR}/ref/pi.txt"
      TIMEOUT 300)
  endforeach()
endif()
