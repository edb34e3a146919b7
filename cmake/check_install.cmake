# cmake -DBUILD_DIR=... -DWORK_DIR=... -DPROGRAM_DIR=lib/zarvik -DBIN_DIR=bin
#       -DPROGRAMS=a|b -DMODULES=x.so|y.so -P check_install.cmake
#
# Installs a built tree into WORK_DIR/prefix and checks that the installed
# viewer, started through its link in BIN_DIR, finds its modules in the
# program folder: with them it opens its trace log, without them it stops with
# the module error.
foreach(var BUILD_DIR WORK_DIR PROGRAM_DIR BIN_DIR PROGRAMS MODULES)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "check_install.cmake needs -D${var}=...")
  endif()
endforeach()

string(REPLACE "|" ";" PROGRAMS "${PROGRAMS}")
string(REPLACE "|" ";" MODULES "${MODULES}")
set(prefix ${WORK_DIR}/prefix)
set(programs ${prefix}/${PROGRAM_DIR})
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DESTDIR
                        ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}${err}")
endif()

set(failures)
foreach(file IN LISTS PROGRAMS MODULES)
  if(NOT EXISTS ${programs}/${file} OR IS_DIRECTORY ${programs}/${file})
    list(APPEND failures "${PROGRAM_DIR}/${file} is not installed")
  endif()
endforeach()
foreach(file share/applications/zarvik-viewer.desktop
             share/icons/hicolor/scalable/apps/zarvik-viewer.svg
             share/metainfo/example.zarvik.viewer.metainfo.xml
             share/doc/zarvik-viewer/copyright share/doc/zarvik-viewer/changelog.Debian.gz
             share/man/man1/ZarvikViewer.1.gz)
  if(NOT EXISTS ${prefix}/${file})
    list(APPEND failures "${file} is not installed")
  endif()
endforeach()
set(link ${prefix}/${BIN_DIR}/ZarvikViewer)
if(NOT IS_SYMLINK ${link})
  list(APPEND failures "${BIN_DIR}/ZarvikViewer is not a link")
else()
  file(REAL_PATH ${link} target)
  file(REAL_PATH ${programs}/ZarvikViewer expected)
  if(NOT target STREQUAL expected)
    list(APPEND failures "${BIN_DIR}/ZarvikViewer leads to ${target}, not ${expected}")
  endif()
endif()
if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "Installed tree is incomplete:\n  ${text}")
endif()

# Runs the installed viewer without a display and without session arguments:
# it loads its modules, opens its trace log and ends, there being no session.
function(run_viewer name out_stderr out_log)
  set(data ${WORK_DIR}/${name}-data/)
  # The relay it then tries is port 1 on loopback, which nothing serves, so
  # it never meets a server that happens to listen on the default ports.
  file(WRITE ${WORK_DIR}/${name}-registry/HKEY_LOCAL_MACHINE.reg
       "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Zarvik\\Helpora]\n"
       "\"UseManualPort\"=dword:00000001\n\"UseQmsPort\"=dword:00000001\n")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DISPLAY= WAYLAND_DISPLAY= ZARVIK_DATA_DIR=${data}
            ZARVIK_REGISTRY=${WORK_DIR}/${name}-registry ${link}
    WORKING_DIRECTORY ${WORK_DIR} TIMEOUT 60
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc MATCHES "^[0-9]+$")
    message(FATAL_ERROR "installed viewer (${name}) did not end normally: ${rc}\n${out}${err}")
  endif()
  set(log "")
  if(EXISTS ${data}Log/Helpora_Viewer.log)
    execute_process(COMMAND ${link} --decode-log ${data}Log/Helpora_Viewer.log
                    RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE decodeErr)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "--decode-log failed (${rc}): ${decodeErr}")
    endif()
  endif()
  set(${out_stderr} "${err}" PARENT_SCOPE)
  set(${out_log} "${log}" PARENT_SCOPE)
endfunction()

run_viewer(with-modules err log)
if(err MATCHES "load error")
  message(FATAL_ERROR "installed viewer did not find its modules:\n${err}")
endif()
if(NOT log MATCHES "Start ZarvikViewer App" OR NOT log MATCHES "Could not Connect to ZMS")
  message(FATAL_ERROR "installed viewer wrote no start line to its trace log.\n"
                      "stderr:\n${err}\ntrace log:\n${log}")
endif()

# Without the modules beside it the same program must fail: the run above
# found them in the program folder and nowhere else.
foreach(module IN LISTS MODULES)
  file(REMOVE ${programs}/${module})
endforeach()
run_viewer(without-modules err log)
if(NOT err MATCHES "DLL\\.dll load error")
  message(FATAL_ERROR "installed viewer without its modules did not report the module error:\n"
                      "${err}")
endif()
if(log MATCHES "Start ZarvikViewer App")
  message(FATAL_ERROR "installed viewer without its modules still started:\n${log}")
endif()

message(STATUS "Installed layout under ${prefix} is complete; the viewer finds its modules")
