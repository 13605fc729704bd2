# GMP mpn peers of vorla and pi; bench/compare times the programs against them.
foreach(peer IN ITEMS peer_pi peer_e)
  add_executable(${peer} ${CMAKE_CURRENT_SOURCE_DIR}/${peer}.cpp)
  target_link_libraries(${peer} PRIVATE PkgConfig::GMP)
endforeach()
