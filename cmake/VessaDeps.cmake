# Every system dependency is checked here, all of them before failing, so
# that a machine without them gets one message naming each missing one (its
# pkg-config name and its Debian package) instead of a compiler trace or one
# name per attempt.
find_package(PkgConfig QUIET)
find_package(Threads REQUIRED)

set(VESSA_MISSING "")

# vessa_require(TARGET var PC module HEADER header [LIB name] DEBIAN package)
# Creates PkgConfig::<var> (from pkg-config when the module has a .pc file,
# else from the header and library) or records the dependency as missing.
function(vessa_require var)
  cmake_parse_arguments(ARG "" "PC;HEADER;LIB;DEBIAN" "" ${ARGN})
  set(found FALSE)
  if(ARG_PC AND PkgConfig_FOUND)
    pkg_check_modules(${var} QUIET IMPORTED_TARGET GLOBAL ${ARG_PC})
    set(found ${${var}_FOUND})
  elseif(NOT ARG_PC)
    find_path(${var}_INCLUDE_DIR NAMES ${ARG_HEADER})
    set(found TRUE)
    if(NOT ${var}_INCLUDE_DIR)
      set(found FALSE)
    endif()
    if(ARG_LIB)
      find_library(${var}_LIBRARY NAMES ${ARG_LIB})
      if(NOT ${var}_LIBRARY)
        set(found FALSE)
      endif()
    endif()
    if(found)
      add_library(PkgConfig::${var} INTERFACE IMPORTED GLOBAL)
      target_include_directories(PkgConfig::${var} SYSTEM INTERFACE ${${var}_INCLUDE_DIR})
      if(ARG_LIB)
        target_link_libraries(PkgConfig::${var} INTERFACE ${${var}_LIBRARY})
      endif()
    endif()
  endif()
  if(NOT found)
    if(ARG_PC)
      set(name "pkg-config module ${ARG_PC}")
    else()
      set(name "header ${ARG_HEADER}")
      if(ARG_LIB)
        string(APPEND name " and library ${ARG_LIB}")
      endif()
    endif()
    set(VESSA_MISSING "${VESSA_MISSING}\n    ${name} -- Debian/Ubuntu package ${ARG_DEBIAN}" PARENT_SCOPE)
    set(VESSA_MISSING_DEBIAN ${VESSA_MISSING_DEBIAN} ${ARG_DEBIAN} PARENT_SCOPE)
  endif()
endfunction()

if(NOT PkgConfig_FOUND)
  set(VESSA_MISSING "\n    the pkg-config program (needed to find the libraries below) -- Debian/Ubuntu package pkg-config")
  set(VESSA_MISSING_DEBIAN pkg-config)
endif()
vessa_require(NGTCP2 PC libngtcp2 DEBIAN libngtcp2-dev)
vessa_require(NGTCP2_CRYPTO PC libngtcp2_crypto_gnutls DEBIAN libngtcp2-crypto-gnutls-dev)
vessa_require(NGHTTP3 PC libnghttp3 DEBIAN libnghttp3-dev)
vessa_require(GNUTLS PC gnutls DEBIAN libgnutls28-dev)
vessa_require(URIPARSER PC liburiparser DEBIAN liburiparser-dev)
vessa_require(TOMLPP PC tomlplusplus DEBIAN libtomlplusplus-dev)
vessa_require(ASIO HEADER asio.hpp DEBIAN libasio-dev)
vessa_require(HTTP_PARSER HEADER http_parser.h LIB http_parser DEBIAN libhttp-parser-dev)
if(VESSA_TESTS)
  find_package(GTest QUIET)
  if(NOT GTest_FOUND)
    string(APPEND VESSA_MISSING "\n    CMake package GTest -- Debian/Ubuntu packages libgtest-dev libgmock-dev")
    list(APPEND VESSA_MISSING_DEBIAN libgtest-dev libgmock-dev)
  endif()
endif()
if(VESSA_BENCH)
  find_package(benchmark QUIET)
  if(NOT benchmark_FOUND)
    string(APPEND VESSA_MISSING "\n    CMake package benchmark -- Debian/Ubuntu package libbenchmark-dev")
    list(APPEND VESSA_MISSING_DEBIAN libbenchmark-dev)
  endif()
endif()

if(VESSA_MISSING)
  list(JOIN VESSA_MISSING_DEBIAN " " debian)
  message(FATAL_ERROR
    "vessa-sdk is being built from source (no prebuilt wheel matched this platform) and these "
    "build dependencies are missing:${VESSA_MISSING}\n"
    "On Debian or Ubuntu install them with\n"
    "    apt-get install ${debian}\n"
    "(as root, or with sudo) and run pip again. On other distributions install the development "
    "packages that provide the same pkg-config modules and headers. In a checkout of the "
    "project, ./dev setup installs everything.")
endif()

if(VESSA_TESTS)
  include(GoogleTest)
endif()

add_library(vessa_asio INTERFACE)
target_link_libraries(vessa_asio INTERFACE PkgConfig::ASIO Threads::Threads)
target_compile_definitions(vessa_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)

add_library(vessa_http_parser INTERFACE)
target_link_libraries(vessa_http_parser INTERFACE PkgConfig::HTTP_PARSER)

include(VessaRelease)
