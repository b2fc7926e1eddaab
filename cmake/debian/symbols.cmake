# Writes a Debian symbols file for a shared library: every function and
# object it exports, each at VERSION.
#
#   cmake -DLIBRARY=libkralopak.so.N -DSONAME=... -DPACKAGE=... -DVERSION=... -DDEV_PACKAGE=... -DOUTPUT=... -P symbols.cmake
execute_process(COMMAND nm -D --defined-only ${LIBRARY} OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "symbols: nm cannot list ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(names "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]+ [TDRB] ([A-Za-z_][A-Za-z0-9_]*)$")
    list(APPEND names ${CMAKE_MATCH_1})
  endif()
endforeach()
if(NOT names)
  message(FATAL_ERROR "symbols: ${LIBRARY} exports nothing")
endif()
list(SORT names)
set(text "${SONAME} ${PACKAGE} #MINVER#\n* Build-Depends-Package: ${DEV_PACKAGE}\n")
foreach(name IN LISTS names)
  string(APPEND text " ${name}@Base ${VERSION}\n")
endforeach()
file(WRITE ${OUTPUT} "${text}")
