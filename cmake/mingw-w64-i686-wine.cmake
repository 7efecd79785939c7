# Cross-builds the module, its tests, the test host and the host's database
# engine for 32-bit Windows with Debian's mingw-w64, and runs the programs
# under Wine (tests/run_under_wine.sh). The tests and the engine use the C++
# threads library, which this compiler has only in its POSIX thread model,
# so this build uses that model; every program and DLL is linked statically
# and needs only system DLLs. The DLL as shipped (the win32 thread model,
# cmake/mingw-w64-i686.cmake) is run here too when QV_SHIPPED_DLL names it.
# SQLite is compiled from its one-file source (scripts/sqlite-amalgamation),
# named by QV_SQLITE_AMALGAMATION.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config finds the Windows libraries only (Debian ships none).
set(ENV{PKG_CONFIG_LIBDIR} /usr/i686-w64-mingw32/lib/pkgconfig)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)
# CMake would end a link line that names a static library with -Bdynamic.
set(CMAKE_LINK_SEARCH_END_STATIC ON)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tests/run_under_wine.sh)
set(QV_BUILD_HOST OFF CACHE BOOL "Build vokhost")
set(QV_BUILD_HOST_DB ON CACHE BOOL "Build the host's database engine")
set(QV_GTEST_FROM_SOURCE ON CACHE BOOL "Build GoogleTest from /usr/src/googletest")
