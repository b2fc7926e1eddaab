# What `cmake --install` puts beside the programs and the library: manual
# pages (compressed, as Debian wants them); on Linux the changelog is
# compressed for the packages' doc folders (cmake/package.cmake).

# Installs doc/<page> as a compressed manual page of its section.
function(kralopak_install_man page)
  string(REGEX REPLACE "^.*\\.([0-9])$" "\\1" section ${page})
  set(gz ${PROJECT_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/doc/${page} > ${gz}
    DEPENDS ${PROJECT_SOURCE_DIR}/doc/${page} VERBATIM)
  add_custom_target(man_${page} ALL DEPENDS ${gz})
  install(FILES ${gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT programs)
endfunction()

if(UNIX)
  set(KRALOPAK_CHANGELOG_GZ ${PROJECT_BINARY_DIR}/doc/changelog.gz)
  add_custom_command(OUTPUT ${KRALOPAK_CHANGELOG_GZ}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/doc
    COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/doc/changelog > ${KRALOPAK_CHANGELOG_GZ}
    DEPENDS ${PROJECT_SOURCE_DIR}/doc/changelog VERBATIM)
  add_custom_target(changelog ALL DEPENDS ${KRALOPAK_CHANGELOG_GZ})
endif()
