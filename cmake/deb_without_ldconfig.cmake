# Run by cpack once it has made the Debian package (CPACK_POST_BUILD_SCRIPTS).
#
# CPack's Debian generator gives a package with shared objects anywhere below
# /usr/lib a postinst and a postrm that run ldconfig.  The viewer's modules
# live in its private program folder, which the dynamic linker never
# searches, so those scripts would only rebuild the linker cache on every
# install and removal.  The package is unpacked and built again without them;
# a maintainer script that does anything else is kept, and the build fails so
# that someone looks at it.
find_program(DPKG_DEB dpkg-deb REQUIRED)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  set(tree ${package}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND ${DPKG_DEB} --raw-extract ${package} ${tree} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-deb --raw-extract ${package} failed (${rc})")
  endif()
  set(changed FALSE)
  foreach(script postinst:configure postrm:remove)
    string(REPLACE ":" ";" script ${script})
    list(GET script 0 name)
    list(GET script 1 action)
    set(file ${tree}/DEBIAN/${name})
    if(NOT EXISTS ${file})
      continue()
    endif()
    file(READ ${file} text)
    string(REGEX REPLACE "[ \t\n]+" " " text "${text}")
    string(STRIP "${text}" text)
    if(NOT text STREQUAL "#!/bin/sh set -e if [ \"$1\" = \"${action}\" ]; then ldconfig fi")
      message(FATAL_ERROR "${name} of ${package} does more than run ldconfig:\n${text}")
    endif()
    file(REMOVE ${file})
    set(changed TRUE)
  endforeach()
  if(changed)
    execute_process(COMMAND ${DPKG_DEB} --root-owner-group --build ${tree} ${package}
                    RESULT_VARIABLE rc OUTPUT_QUIET)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "dpkg-deb --build ${package} failed (${rc})")
    endif()
  endif()
  file(REMOVE_RECURSE ${tree})
endforeach()
