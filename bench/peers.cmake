# GMP mpn peers of vorla and pi; bench/compare times the programs against them.
foreach(peer IN ITEMS peer_pi peer_e)
  add_executable(${peer} ${CMAKE_CURRENT_SOURCE_DIR}/${peer}.cpp)
  target_link_libraries(${peer} PRIVATE PkgConfig::GMP)
endforeach()

# MPFR's exp(1), the peer of the split engine's large counts; built where
# MPFR is found.
pkg_check_modules(MPFR QUIET IMPORTED_TARGET mpfr)
if(MPFR_FOUND)
  add_executable(peer_mpfr_e ${CMAKE_CURRENT_SOURCE_DIR}/peer_mpfr_e.cpp)
  target_link_libraries(peer_mpfr_e PRIVATE PkgConfig::MPFR PkgConfig::GMP)
else()
  message(STATUS "peer_mpfr_e skipped: MPFR not found")
endif()
