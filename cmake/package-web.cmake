# The Debian packages of the WebAssembly build (cpack in build/wasm), laid
# out as Debian lays out Node modules and web applications:
#
#   node-kralopak   the npm package kralopak (the ES module, its .wasm and
#                   TypeScript declarations) in /usr/share/nodejs/kralopak,
#                   where Debian's node finds it by name
#   kralopak-web    the page to hear the settings, in /usr/share/kralopak-web
#                   for any static file server, with the module linked in
#                   beside it from node-kralopak
#
# Both are for every architecture: they hold no machine code. Their files
# are installed by wasm/CMakeLists.txt (components node and web);
# tools/check-web-package.sh unpacks them, runs the module and runs lintian.
include(${CMAKE_CURRENT_LIST_DIR}/package-common.cmake)
kralopak_package_docs(node node-kralopak)
kralopak_package_docs(web kralopak-web)

set(CPACK_COMPONENTS_ALL node web)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE all)

set(CPACK_DEBIAN_NODE_PACKAGE_NAME node-kralopak)
set(CPACK_DEBIAN_NODE_PACKAGE_SECTION javascript)
set(CPACK_DEBIAN_NODE_PACKAGE_DEPENDS "nodejs")
set(CPACK_COMPONENT_NODE_DESCRIPTION "lossy codec for 8-bit mono sound, Node.js module
${KRALOPAK_ABOUT}
.
This package holds the module kralopak for Node.js and browsers: the
library built to WebAssembly, writing the native library's streams bit
for bit, with its TypeScript declarations.")

set(CPACK_DEBIAN_WEB_PACKAGE_NAME kralopak-web)
set(CPACK_DEBIAN_WEB_PACKAGE_SECTION web)
set(CPACK_DEBIAN_WEB_PACKAGE_DEPENDS "node-kralopak (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_WEB_DESCRIPTION "lossy codec for 8-bit mono sound, page to hear the settings
${KRALOPAK_ABOUT}
.
This package holds a web page, served by any static file server with no
network: drop a sound file, choose the settings, see the rate and error
of every setting, listen to the original and the coded sound, and
download the .kpk file, the bare stream or a C array.")
include(CPack)
