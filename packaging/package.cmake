# Installation and the Debian package: the programs, gzipped manual pages
# (vorla16 and pi32 share their family's page through a link), and the
# licence and changelog where a distribution looks for them.
include(GNUInstallDirs)
install(TARGETS vorla vorla16 pi pi32 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(packaging_out ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${packaging_out})
# gzip -n: no name or time stamp inside, so the package builds the same twice.
set(compressed)
foreach(source IN ITEMS man/vorla.1 man/pi.1 packaging/changelog)
  get_filename_component(name ${source} NAME)
  add_custom_command(OUTPUT ${packaging_out}/${name}.gz
    COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/${source} > ${packaging_out}/${name}.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/${source} VERBATIM)
  list(APPEND compressed ${packaging_out}/${name}.gz)
endforeach()
add_custom_target(packaging_files ALL DEPENDS ${compressed})
# What the install step copies is made with the programs, so that
# `cmake --install` works after a build of the programs alone.
foreach(program IN ITEMS vorla vorla16 pi pi32)
  add_dependencies(${program} packaging_files)
endforeach()
file(CREATE_LINK vorla.1.gz ${packaging_out}/vorla16.1.gz SYMBOLIC)
file(CREATE_LINK pi.1.gz ${packaging_out}/pi32.1.gz SYMBOLIC)
install(FILES ${packaging_out}/vorla.1.gz ${packaging_out}/vorla16.1.gz
              ${packaging_out}/pi.1.gz ${packaging_out}/pi32.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The copyright file in Debian's machine-readable form, its licence text
# taken from LICENSE.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
string(FIND "${licence}" "Permission is hereby granted" start)
string(SUBSTRING "${licence}" ${start} -1 licence)
string(STRIP "${licence}" licence)
string(REPLACE "\n\n" "\n.\n" licence "${licence}")
string(REPLACE "\n" "\n " licence "${licence}")
file(CONFIGURE OUTPUT ${packaging_out}/copyright CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: vorla-pi

Files: *
Copyright: 2026 the vorla-pi authors
License: Expat
 ${licence}
" @ONLY)
set(docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/vorla-pi)
install(FILES ${packaging_out}/copyright ${packaging_out}/changelog.gz DESTINATION ${docdir})

set(CPACK_PACKAGE_NAME "vorla-pi")
set(CPACK_PACKAGE_VENDOR "the vorla-pi authors")
set(CPACK_PACKAGE_CONTACT "the vorla-pi authors <dev@vorla.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "decimals of e and pi with resumable long runs")
set(CPACK_PACKAGE_DESCRIPTION_FILE ${PROJECT_SOURCE_DIR}/packaging/description.txt)
set(CPACK_DEBIAN_PACKAGE_SECTION "math")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Debian's own package "pi" installs /usr/bin/pi as well.
set(CPACK_DEBIAN_PACKAGE_CONFLICTS "pi")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR "DEB")
include(CPack)
