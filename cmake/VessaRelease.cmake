# The release wheel (./dev wheel) links the dependencies that are MIT
# licensed and shipped by Debian as static archives into the extension
# module: ngtcp2, its GnuTLS crypto helper, nghttp3 and http-parser. GnuTLS
# and what it needs (LGPL) and uriparser (no static archive) stay shared
# libraries, which auditwheel copies into the wheel; libstdc++ stays shared
# too, since linking it statically would not lower the glibc floor that
# the other libraries set (see README, Install).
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
  vessa_link_static(PkgConfig::NGTCP2 ngtcp2)
  vessa_link_static(PkgConfig::NGHTTP3 nghttp3)
  vessa_link_static(PkgConfig::HTTP_PARSER http_parser)
  # The crypto helper calls into ngtcp2 and GnuTLS: both after it.
  vessa_link_static(PkgConfig::NGTCP2_CRYPTO ngtcp2_crypto_gnutls PkgConfig::NGTCP2 PkgConfig::GNUTLS)
endif()

# Applied to the extension module: the archives' symbols stay private to it,
# so another copy of ngtcp2 or nghttp3 in the same process cannot interpose.
function(vessa_release_module target)
  if(VESSA_RELEASE_WHEEL AND TARGET ${target})
    target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL -Wl,--as-needed)
  endif()
endfunction()
