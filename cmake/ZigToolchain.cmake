# Cross toolchain for the release wheels of other platforms: zig's cc/c++
# for one target (scripts/cross_deps.py writes the wrappers and names them,
# with the dependency prefixes, in the environment, which CMake's
# try_compile projects see too).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR $ENV{VESSA_CROSS_PROCESSOR})
set(CMAKE_C_COMPILER $ENV{VESSA_CROSS_BIN}/cc)
set(CMAKE_CXX_COMPILER $ENV{VESSA_CROSS_BIN}/c++)
set(CMAKE_AR $ENV{VESSA_CROSS_BIN}/ar CACHE FILEPATH "")
set(CMAKE_RANLIB $ENV{VESSA_CROSS_BIN}/ranlib CACHE FILEPATH "")
# Headers and libraries come from the prefixes only, never from this
# machine's /usr; programs (pkg-config, Python) from the machine.
set(CMAKE_FIND_ROOT_PATH $ENV{VESSA_CROSS_ROOTS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# asio 1.28 looks for C++20 coroutines under clang only in the old
# <experimental/coroutine> form; zig's clang and libc++ have the standard
# ones. It also relies on <exception> coming in through other standard
# headers, which libc++ no longer does in C++23 mode. zig-compat/ fills in
# what libstdc++ has and libc++ lacks.
set(CMAKE_CXX_FLAGS_INIT
    "-DASIO_HAS_CO_AWAIT=1 -include exception -include ${CMAKE_CURRENT_LIST_DIR}/zig-compat/forced_unwind.hpp \
-include ${CMAKE_CURRENT_LIST_DIR}/zig-compat/musl_stdio.hpp")
