# The Debian package (cpack -G DEB, the package preset): the programs, the
# library with its header, CMake package and pkg-config file, the manual
# pages, copyright and changelog, installed to /usr. tools/check-package.sh
# unpacks it, runs it and runs lintian on it.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kralopak)
set(CPACK_PACKAGE_VENDOR "KRALOPAK")
set(CPACK_PACKAGE_CONTACT "KRALOPAK developers <developers@kralopak.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "lossy packer for 8-bit mono sound, with its codec library")
set(CPACK_PACKAGE_DESCRIPTION
    "KRALOPAK compresses and decompresses 8-bit unsigned mono sound with a
lossy block DPCM codec: 256-sample blocks, each at the shortest word length
(1 to 8 bits per sample) that keeps every sample within a chosen tolerance.
The package holds the kralopak and kpk commands and libkralopak, the codec
as a C library, with its header, CMake package and pkg-config file.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The shared library: a shlibs file and the ldconfig trigger, rather than
# ldconfig called from maintainer scripts.
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/shlibs.in ${PROJECT_BINARY_DIR}/debian/shlibs @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/triggers ${PROJECT_BINARY_DIR}/debian/triggers COPYONLY)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/shlibs ${PROJECT_BINARY_DIR}/debian/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
endif()
include(CPack)
