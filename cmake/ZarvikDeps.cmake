# Third-party libraries, all from Debian packages (scripts/packages.txt).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(JPEG REQUIRED)
pkg_check_modules(CRYPTOPP REQUIRED IMPORTED_TARGET libcrypto++)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
pkg_check_modules(DUKTAPE REQUIRED IMPORTED_TARGET duktape)
# GSettings, for the desktop's proxy settings.
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
if(ZARVIK_TESTS)
  find_package(GTest REQUIRED)
endif()
if(ZARVIK_BENCH AND NOT ZARVIK_FUZZ)
  find_package(benchmark REQUIRED)
endif()
# Qt is only for what a person sees: ui/, the dialogs of features/ and zrpproc.
find_package(Qt6 COMPONENTS Core Gui Widgets PrintSupport Test QUIET)
set(ZARVIK_HAVE_QT ${Qt6_FOUND})
