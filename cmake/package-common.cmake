# What every Debian package of the project shares, for cmake/package.cmake
# (the native build's packages) and cmake/package-web.cmake (those of the
# WebAssembly build): the maintainer, the layout, and each package's
# copyright file and changelog.

# Each package's copyright file and changelog, where Debian looks for them.
function(kralopak_package_docs component package)
  install(FILES ${KRALOPAK_CHANGELOG_GZ} ${PROJECT_SOURCE_DIR}/doc/copyright
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endfunction()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kralopak)
set(CPACK_PACKAGE_VENDOR "KRALOPAK")
set(CPACK_PACKAGE_CONTACT "KRALOPAK developers <developers@kralopak.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://kralopak.org/")

# The first line of a description is the package's synopsis; CPack
# indents the others.
set(KRALOPAK_ABOUT
  "KRALOPAK compresses 8-bit unsigned mono sound with a lossy block DPCM
codec: 256-sample blocks, each at the shortest word length (1 to 8 bits
per sample) that keeps every sample within a chosen tolerance.")
