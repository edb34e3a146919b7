# Installation and the Debian package.
#
# The viewer finds its modules and the programs it starts in the folder of its
# own executable (/proc/self/exe, so a symbolic link to it still leads there),
# and zrpproc shares that folder with it.  Everything that must be found that
# way goes into one private program folder, <prefix>/lib/zarvik, the place
# Debian gives programs that live together; <prefix>/bin only holds links to
# the programs people start by name.  The project's libraries are all static,
# and the programs link nothing but system libraries, so the installed programs
# need no RPATH (CMake drops the build-tree one when it installs them).
#
#   cmake --install build --prefix /opt/zarvik            the product
#   cmake --install build --prefix DIR --component demo   adds relaysim and hostsim
#   (cd build && cpack -G DEB)                            zarvik-viewer_<version>_<arch>.deb

include(GNUInstallDirs)

set(ZARVIK_INSTALL_PROGRAM_DIR "lib/zarvik" CACHE STRING
    "Folder, relative to the install prefix, that holds the viewer with its modules and sibling programs")
if(IS_ABSOLUTE "${ZARVIK_INSTALL_PROGRAM_DIR}")
  message(FATAL_ERROR "ZARVIK_INSTALL_PROGRAM_DIR must be relative to the install prefix, "
                      "so the links in ${CMAKE_INSTALL_BINDIR} can point to it")
endif()

# CUPS runs a backend as root only when nobody else may run it (mode 0700);
# the backend then becomes the user who printed.  Relative to the prefix, so
# the package's /usr prefix puts it where CUPS looks.
set(ZARVIK_CUPS_BACKEND_DIR "lib/cups/backend" CACHE STRING
    "Folder, relative to the install prefix, of CUPS's backends")
if(TARGET zarvik-cups-backend)
  target_compile_definitions(zarvik-cups-backend PRIVATE
    ZARVIK_INSTALLED_PROGRAM_DIR="${CMAKE_INSTALL_PREFIX}/${ZARVIK_INSTALL_PROGRAM_DIR}")
  install(TARGETS zarvik-cups-backend
          RUNTIME DESTINATION ${ZARVIK_CUPS_BACKEND_DIR}
          PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
          COMPONENT viewer)
endif()

# --- The program folder --------------------------------------------------------

# The viewer, the proxy-script helper and the print processor it starts
# beside itself.
set(_zarvik_programs ZarvikViewer zarvik-pac)
if(TARGET zrpproc)
  list(APPEND _zarvik_programs zrpproc)
endif()
# Companion tools support staff run by hand during a session.
foreach(tool consolesim zarvik-msg ZarvikFTServer ZarvikFTClient)
  if(TARGET ${tool})
    list(APPEND _zarvik_programs ${tool})
  endif()
endforeach()
# The recorders and the player the viewer starts beside itself.
foreach(program ZRecorderWMV ZRecorder ZPlayer)
  if(TARGET ${program})
    list(APPEND _zarvik_programs ${program})
  endif()
endforeach()
install(TARGETS ${_zarvik_programs}
        RUNTIME DESTINATION ${ZARVIK_INSTALL_PROGRAM_DIR} COMPONENT viewer)

# Every loadable module built for the viewer, whatever its folder declares, so a
# new module is installed without touching this file.
set(_zarvik_modules)
foreach(dir tools/modules src/modules)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt)
    get_property(targets DIRECTORY ${CMAKE_SOURCE_DIR}/${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "MODULE_LIBRARY")
        list(APPEND _zarvik_modules ${target})
      endif()
    endforeach()
  endif()
endforeach()
if(NOT _zarvik_modules)
  message(FATAL_ERROR "No viewer modules found to install: the viewer does not start without "
                      "its transfer modules")
endif()
install(TARGETS ${_zarvik_modules}
        LIBRARY DESTINATION ${ZARVIK_INSTALL_PROGRAM_DIR} COMPONENT viewer)

# The simulators are for demonstrations and tests, not for a technician's
# desktop: only an explicit `--component demo` installs them (the package
# leaves them out).
foreach(tool relaysim hostsim)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${ZARVIK_INSTALL_PROGRAM_DIR}
            COMPONENT demo EXCLUDE_FROM_ALL)
  endif()
endforeach()

# --- Links in the command path -------------------------------------------------

# Relative links, so the installed tree can be moved or unpacked anywhere.
# The viewer keeps its own name there: the launcher, the console and the
# program's usage text all call it ZarvikViewer.
file(RELATIVE_PATH _zarvik_bin_to_programs /prefix/${CMAKE_INSTALL_BINDIR}
     /prefix/${ZARVIK_INSTALL_PROGRAM_DIR})
set(_zarvik_links ZarvikViewer)
foreach(tool consolesim zarvik-msg ZarvikFTServer ZarvikFTClient)
  if(TARGET ${tool})
    list(APPEND _zarvik_links ${tool})
  endif()
endforeach()
set(_zarvik_link_dir ${CMAKE_BINARY_DIR}/install-links)
file(REMOVE_RECURSE ${_zarvik_link_dir})
file(MAKE_DIRECTORY ${_zarvik_link_dir})
foreach(program IN LISTS _zarvik_links)
  get_target_property(name ${program} OUTPUT_NAME)
  if(NOT name)
    set(name ${program})
  endif()
  file(CREATE_LINK ${_zarvik_bin_to_programs}/${name} ${_zarvik_link_dir}/${name} SYMBOLIC)
  install(FILES ${_zarvik_link_dir}/${name} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT viewer)
endforeach()

# --- Desktop integration -------------------------------------------------------

install(FILES ${CMAKE_SOURCE_DIR}/packaging/zarvik-viewer.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT viewer)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/zarvik-viewer.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT viewer)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/example.zarvik.viewer.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT viewer)

# Desktops that cannot scale SVG icons, and icon caches, look for PNGs at the
# fixed hicolor sizes: they are rendered from the one SVG when the build runs.
set(_zarvik_icon_sizes 16 22 24 32 48 64 128 256)
set(_zarvik_generated ${CMAKE_BINARY_DIR}/packaging)
set(_zarvik_generated_files)
find_program(ZARVIK_RSVG_CONVERT rsvg-convert)
if(ZARVIK_RSVG_CONVERT)
  foreach(size IN LISTS _zarvik_icon_sizes)
    set(png ${_zarvik_generated}/icons/${size}x${size}/zarvik-viewer.png)
    add_custom_command(
      OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_zarvik_generated}/icons/${size}x${size}
      COMMAND ${ZARVIK_RSVG_CONVERT} --width ${size} --height ${size} --format png
              --output ${png} ${CMAKE_SOURCE_DIR}/packaging/zarvik-viewer.svg
      DEPENDS ${CMAKE_SOURCE_DIR}/packaging/zarvik-viewer.svg
      COMMENT "Rendering the ${size}x${size} icon" VERBATIM)
    list(APPEND _zarvik_generated_files ${png})
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            COMPONENT viewer)
  endforeach()
else()
  message(WARNING "rsvg-convert (librsvg2-bin) not found: only the SVG icon is installed; "
                  "scripts/setup installs it")
endif()

# --- Documentation ---------------------------------------------------------------

# Debian's rules for /usr/share/doc and the manual pages: the copyright file
# as it is, the changelog and the pages compressed with gzip -9n (no name or
# time stamp in the header, so the package is the same whenever it is built).
find_program(ZARVIK_GZIP gzip REQUIRED)
set(_zarvik_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/zarvik-viewer)
# The package's revision: the packaging changes without a new program
# version get a new one, and it is the version of the changelog's first entry.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(_zarvik_debian_version ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_SOURCE_DIR}/packaging/changelog)
file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/changelog _zarvik_changelog_top LIMIT_COUNT 1)
if(NOT _zarvik_changelog_top MATCHES "^zarvik-viewer \\(([^)]+)\\) "
   OR NOT CMAKE_MATCH_1 STREQUAL _zarvik_debian_version)
  message(FATAL_ERROR "packaging/changelog must begin with an entry for version "
                      "${_zarvik_debian_version}; its first line is: ${_zarvik_changelog_top}")
endif()

function(_zarvik_gzip source output)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_zarvik_generated}
    COMMAND sh -c "\"$1\" -9n -c \"$2\" > \"$3\"" sh ${ZARVIK_GZIP} ${source} ${output}
    DEPENDS ${source}
    COMMENT "Compressing ${source}" VERBATIM)
endfunction()

_zarvik_gzip(${CMAKE_SOURCE_DIR}/packaging/changelog ${_zarvik_generated}/changelog.Debian.gz)
list(APPEND _zarvik_generated_files ${_zarvik_generated}/changelog.Debian.gz)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright
              ${_zarvik_generated}/changelog.Debian.gz
        DESTINATION ${_zarvik_doc_dir} COMPONENT viewer)
# Lintian tags that do not apply to a package Debian does not distribute,
# each with its reason.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME zarvik-viewer
        COMPONENT viewer)

# A page for every program in the command path, and for zrpproc; one page
# tells of both transfer programs.
set(_zarvik_man_pages ZarvikViewer)
foreach(program zrpproc consolesim zarvik-msg)
  if(TARGET ${program})
    list(APPEND _zarvik_man_pages ${program})
  endif()
endforeach()
if(TARGET ZarvikFTServer OR TARGET ZarvikFTClient)
  list(APPEND _zarvik_man_pages ZarvikFTServer)
endif()
if(TARGET ZarvikFTClient)
  file(CREATE_LINK ZarvikFTServer.1.gz ${_zarvik_link_dir}/ZarvikFTClient.1.gz SYMBOLIC)
  install(FILES ${_zarvik_link_dir}/ZarvikFTClient.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT viewer)
endif()
foreach(page IN LISTS _zarvik_man_pages)
  _zarvik_gzip(${CMAKE_SOURCE_DIR}/packaging/man/${page}.1 ${_zarvik_generated}/${page}.1.gz)
  list(APPEND _zarvik_generated_files ${_zarvik_generated}/${page}.1.gz)
  install(FILES ${_zarvik_generated}/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT viewer)
endforeach()
add_custom_target(zarvik_package_files ALL DEPENDS ${_zarvik_generated_files})

# --- Install check ---------------------------------------------------------------

# Installs this build into a folder of the build tree and starts the installed
# viewer through its link: it must find its modules in the program folder and
# get as far as its trace log, and must stop with the module error once a
# module is taken away.  Runs on the programs the build already made.
if(ZARVIK_TESTS)
  set(_zarvik_program_files ${_zarvik_programs})
  list(TRANSFORM _zarvik_program_files REPLACE "(.+)" "$<TARGET_FILE_NAME:\\1>")
  list(JOIN _zarvik_program_files "|" _zarvik_program_files)
  set(_zarvik_module_files ${_zarvik_modules})
  list(TRANSFORM _zarvik_module_files REPLACE "(.+)" "$<TARGET_FILE_NAME:\\1>")
  list(JOIN _zarvik_module_files "|" _zarvik_module_files)
  add_test(NAME install_layout
           COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR}
                   -DWORK_DIR=${CMAKE_BINARY_DIR}/install-check
                   -DPROGRAM_DIR=${ZARVIK_INSTALL_PROGRAM_DIR} -DBIN_DIR=${CMAKE_INSTALL_BINDIR}
                   -DPROGRAMS=${_zarvik_program_files} -DMODULES=${_zarvik_module_files}
                   -P ${CMAKE_SOURCE_DIR}/cmake/check_install.cmake)
  # Makes the Debian package from this build, checks it with lintian and the
  # desktop's validators, and runs the viewer unpacked from it against the
  # simulators.
  if(TARGET hostsim AND TARGET relaysim)
    add_test(NAME deb_package
             COMMAND bash ${CMAKE_SOURCE_DIR}/cmake/check_package.sh ${CMAKE_BINARY_DIR}
                     ${CMAKE_BINARY_DIR}/package-check ${_zarvik_debian_version}
                     $<TARGET_FILE:hostsim> $<TARGET_FILE:relaysim>)
    set(_zarvik_package_env "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
    if(ZARVIK_SANITIZE)
      list(APPEND _zarvik_package_env
           "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/cmake/lsan_suppressions.txt")
    endif()
    set_tests_properties(deb_package PROPERTIES TIMEOUT 300 ENVIRONMENT "${_zarvik_package_env}")
  endif()
endif()

# --- Debian package --------------------------------------------------------------

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zarvik-viewer)
set(CPACK_PACKAGE_VENDOR "Zarvik")
set(CPACK_PACKAGE_CONTACT "Zarvik support <support@zarvik.example>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Zarvik remote-support viewer for technicians")
# The summary above is the package's synopsis line; this is the text below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "The technician's side of the Zarvik remote-support product: reaches a\n"
    "customer's computer through the relay server, shows its desktop in a window\n"
    "and passes keyboard, pointer and clipboard to it, with file transfer, remote\n"
    "printing (zrpproc), chat and session recording hooks.")
string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)
# The modules are private to the program folder: no ldconfig on install.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/deb_without_ldconfig.cmake)
# Folders and web pages are opened with xdg-open; without it only that fails.
# The remote printer is a CUPS queue whose backend renders with Ghostscript;
# without them only printing to the remote computer is missing.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, cups-daemon, ghostscript")
# Depends come from the libraries the programs really link, as dpkg-shlibdeps
# reads them from the binaries; the Qt platform and printer plug-ins the
# programs load at run time ship in those same Qt library packages.
find_program(ZARVIK_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(ZARVIK_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  # Without dpkg-shlibdeps (not a Debian system): the Debian 12 packages of
  # the libraries the programs link, named by hand.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "libc6, libstdc++6, libgcc-s1, libqt6core6, libqt6gui6, libqt6widgets6, "
      "libqt6printsupport6, libcrypto++8, zlib1g, libjpeg62-turbo, libminizip1, "
      "libduktape207, libxcb1, libxcb-shm0, libavcodec59, libavformat59, libavutil57, libswscale6")
  string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DEPENDS "${CPACK_DEBIAN_PACKAGE_DEPENDS}")
endif()
include(CPack)
