# zarvik_add_folders(PARENT dir [SKIP name...] [CHECK_ONLY])
# Adds every sub-folder of `dir` that holds code (CHECK_ONLY: only checks
# them, for the folders a build leaves out, such as fuzz/ without ZARVIK_FUZZ).  A folder without a
# CMakeLists.txt stops the configure step: a glob that skipped it silently let
# whole test and fuzz folders go unbuilt.  SKIP names folders that hold data
# (seed corpora, crash artifacts) or are added by hand before the loop.
function(zarvik_add_folders)
  cmake_parse_arguments(F "CHECK_ONLY" "PARENT" "SKIP" ${ARGN})
  file(GLOB entries LIST_DIRECTORIES true ${F_PARENT}/*)
  list(SORT entries)
  foreach(dir IN LISTS entries)
    if(NOT IS_DIRECTORY ${dir})
      continue()
    endif()
    get_filename_component(name ${dir} NAME)
    if(name IN_LIST F_SKIP)
      continue()
    endif()
    file(RELATIVE_PATH shown ${CMAKE_SOURCE_DIR} ${dir})
    if(NOT EXISTS ${dir}/CMakeLists.txt)
      message(FATAL_ERROR "${shown} has no CMakeLists.txt: give it one (like its siblings) "
                          "so its programs are built")
    endif()
    if(NOT F_CHECK_ONLY)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()
