# Compiler flags shared by every target.  A name that hides another in an
# enclosing scope is a warning too (-Wshadow); with ZARVIK_WERROR (the test
# builds of scripts/setup, so CI) every warning fails the build.
add_compile_options(-Wall -Wextra -Wshadow)
option(ZARVIK_WERROR "Treat every compiler warning as an error" OFF)
if(ZARVIK_WERROR)
  add_compile_options(-Werror)
endif()

if(ZARVIK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(ZARVIK_TSAN)
  # -Wno-tsan: GCC says that ThreadSanitizer cannot follow atomic_thread_fence,
  # which the cipher library's headers use; the suppressions file covers what
  # that leaves unseen.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
  add_link_options(-fsanitize=thread)
endif()

if(ZARVIK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ZARVIK_FUZZ needs clang (CXX=clang++-14 CC=clang-14)")
  endif()
  # Everything is instrumented for coverage; the fuzzer main comes only with
  # the fuzz executables themselves.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
