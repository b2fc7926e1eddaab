# The Debian packages (cpack -G DEB, the package preset), split as Debian
# splits a library:
#
#   libkralopak<SOVERSION>  the shared library, with its shlibs and symbols
#                           files and the ldconfig trigger
#   libkralopak-dev         the header, the static library, the link to the
#                           shared one, the CMake package and pkg-config file
#   kralopak                the programs, their manual pages and kpk's bash
#                           completion
#
# Each is one install component (library, development, programs) and holds
# the copyright file and changelog in its own doc folder. The library's
# package takes its name from the soname the build gives it. A binding's
# package is one more component: install its files with COMPONENT <name>,
# append <name> to KRALOPAK_PACKAGE_COMPONENTS below and give it its
# CPACK_DEBIAN_<NAME>_* lines and a kralopak_package_docs call, as the
# Python module's here. tools/check-package.sh unpacks every package, runs
# what it holds and runs lintian on it. The WebAssembly build makes the
# Node module's and the web page's packages (cmake/package-web.cmake).
get_target_property(KRALOPAK_SOVERSION kralopak_lib SOVERSION)
set(KRALOPAK_SONAME libkralopak.so.${KRALOPAK_SOVERSION})
set(KRALOPAK_LIBRARY_PACKAGE libkralopak${KRALOPAK_SOVERSION})
set(KRALOPAK_PACKAGE_COMPONENTS library development programs)

include(${CMAKE_CURRENT_LIST_DIR}/package-common.cmake)
kralopak_package_docs(library ${KRALOPAK_LIBRARY_PACKAGE})
kralopak_package_docs(development libkralopak-dev)
kralopak_package_docs(programs kralopak)

set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL ${KRALOPAK_PACKAGE_COMPONENTS})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
endif()

# The shared library. Its symbols file lists what the library exports
# (made from the built library: a new soname starts every symbol at this
# version); the ldconfig trigger stands for maintainer scripts.
set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME ${KRALOPAK_LIBRARY_PACKAGE})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_LIBRARY_DESCRIPTION "lossy codec for 8-bit mono sound, shared library
${KRALOPAK_ABOUT}
.
This package holds the shared library ${KRALOPAK_SONAME}.")
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/shlibs.in ${PROJECT_BINARY_DIR}/debian/shlibs @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/triggers ${PROJECT_BINARY_DIR}/debian/triggers COPYONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/debian/symbols
  COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:kralopak_lib> -DSONAME=${KRALOPAK_SONAME}
    -DPACKAGE=${KRALOPAK_LIBRARY_PACKAGE} -DDEV_PACKAGE=libkralopak-dev -DVERSION=${PROJECT_VERSION} -DOUTPUT=${PROJECT_BINARY_DIR}/debian/symbols
    -P ${PROJECT_SOURCE_DIR}/cmake/debian/symbols.cmake
  DEPENDS kralopak_lib ${PROJECT_SOURCE_DIR}/cmake/debian/symbols.cmake VERBATIM)
add_custom_target(debian_symbols ALL DEPENDS ${PROJECT_BINARY_DIR}/debian/symbols)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA
  ${PROJECT_BINARY_DIR}/debian/shlibs ${PROJECT_BINARY_DIR}/debian/symbols ${PROJECT_BINARY_DIR}/debian/triggers)

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libkralopak-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${KRALOPAK_LIBRARY_PACKAGE} (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "lossy codec for 8-bit mono sound, development files
${KRALOPAK_ABOUT}
.
This package holds what building against the library takes: the headers
kralopak.h and kralopak_file.h, the static library, the CMake package
(find_package(kralopak)) and the pkg-config file.")

set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME kralopak)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION sound)
set(CPACK_COMPONENT_PROGRAMS_DESCRIPTION "lossy packer for 8-bit mono sound
${KRALOPAK_ABOUT}
.
This package holds kpk, the command for WAV and other sound files, pipes
and inspection, and kralopak, the console tool for raw sound, with their
manual pages and kpk's bash completion.")

# The Python module, where the build has it (python/): python3-kralopak,
# for the one interpreter it is built for.
if(TARGET kralopak_python)
  list(APPEND KRALOPAK_PACKAGE_COMPONENTS python)
  set(CPACK_COMPONENTS_ALL ${KRALOPAK_PACKAGE_COMPONENTS})
  kralopak_package_docs(python python3-kralopak)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-kralopak)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
    "python3 (>= ${KRALOPAK_PYTHON_VERSION}~), python3 (<< ${KRALOPAK_PYTHON_NEXT_VERSION}), python3-numpy")
  set(CPACK_COMPONENT_PYTHON_DESCRIPTION "lossy codec for 8-bit mono sound, Python module
${KRALOPAK_ABOUT}
.
This package holds the Python module kralopak: numpy arrays of 8-bit,
16-bit or float sound to streams and back, with the library linked in.")
endif()

# CPack writes maintainer scripts that call ldconfig for any package with a
# shared library; the trigger does that job, so they are taken out again.
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian/no-ldconfig-scripts.cmake)
include(CPack)
