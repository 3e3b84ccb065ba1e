#pragma once
// Forced into every C++ file of the cross-built wheels (cmake/ZigToolchain.cmake).
//
// musl's <stdio.h> defines stdin, stdout and stderr as macros naming
// themselves, which breaks a member pointer such as &OpResult::stdout. The
// objects keep their names without the macros.
#include <cstdio>
#if defined(__linux__) && !defined(__GLIBC__)
#undef stdin
#undef stdout
#undef stderr
#endif
