# The release wheel (./dev wheel) links into the extension module the MIT
# licensed dependencies whose Debian static archives can go into a shared
# object: http-parser and ngtcp2's GnuTLS crypto helper. Debian compiles its
# archives as position-independent executables, not libraries: those of
# ngtcp2 and nghttp3 reach `stderr` through a PC-relative relocation that a
# shared object cannot hold, so they stay shared libraries, like GnuTLS and
# what it needs (LGPL: kept replaceable) and uriparser (no archive);
# auditwheel copies them into the wheel. libstdc++ stays shared too: linking
# it statically would not lower the glibc floor the other libraries set.
# The cross-built wheels (cmake/ZigToolchain.cmake) find only static archives
# of ngtcp2, nghttp3 and uriparser in their prefixes, so those are linked in
# as well, and zig's libc++ with them; GnuTLS and what it needs stay shared.
option(VESSA_RELEASE_WHEEL "Link the module as the release wheel ships it" OFF)

# The static archive lib<name>.a stands for `target` (an imported target);
# `extra` follows it on the link line.
function(vessa_link_static target name)
  find_library(${name}_ARCHIVE NAMES lib${name}.a NO_CACHE)
  if(NOT ${name}_ARCHIVE)
    message(FATAL_ERROR "VESSA_RELEASE_WHEEL: the static archive lib${name}.a is missing")
  endif()
  set_target_properties(${target} PROPERTIES INTERFACE_LINK_LIBRARIES "${${name}_ARCHIVE};${ARGN}")
endfunction()

if(VESSA_RELEASE_WHEEL)
  vessa_link_static(PkgConfig::HTTP_PARSER http_parser)
  # The crypto helper calls into ngtcp2 and GnuTLS: both after it.
  vessa_link_static(PkgConfig::NGTCP2_CRYPTO ngtcp2_crypto_gnutls PkgConfig::NGTCP2 PkgConfig::GNUTLS)
endif()

# Applied to the extension module: the archives' symbols stay private to it,
# so another copy of them in the same process cannot interpose.
function(vessa_release_module target)
  if(VESSA_RELEASE_WHEEL AND TARGET ${target})
    target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL -Wl,--as-needed)
  endif()
endfunction()
