# What the static Linux builds share (cmake/musl-x86_64.cmake and
# cmake/musl-aarch64.cmake set musl_target and musl_compiler_prefix, then
# include this): the program compiled against musl's headers and linked
# statically against its libc.a, so that it needs no shared library at all.
#
# The compiler is gcc, the C driver, for the C++ sources too: the program
# needs no C++ library at run time (no exceptions, RTTI, operator new or
# guarded statics), so none is linked, and a use of one fails the link
# instead of pulling in libstdc++, which is built for glibc. -nostdinc++
# keeps libstdc++'s headers out for the same reason: src/ includes C
# headers only. Debian's musl-tools and musl-dev give the specs file, which
# puts musl's headers, start files and libraries in the place of glibc's.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${musl_target})

set(musl_specs /usr/lib/${musl_target}-linux-musl/musl-gcc.specs)
if(NOT EXISTS ${musl_specs})
    message(FATAL_ERROR "${musl_specs} is missing: install musl-tools and musl-dev"
                        " (for aarch64, musl-dev:arm64 and gcc-aarch64-linux-gnu)")
endif()
set(CMAKE_C_COMPILER ${musl_compiler_prefix}gcc)
set(CMAKE_CXX_COMPILER ${musl_compiler_prefix}gcc)
# The tarball's program is stripped by the target's strip.
set(CMAKE_STRIP ${musl_compiler_prefix}strip CACHE FILEPATH "strip for the target")
set(CMAKE_C_FLAGS_INIT "-specs=${musl_specs}")
set(CMAKE_CXX_FLAGS_INIT "-specs=${musl_specs} -nostdinc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# cmake/packaging.cmake packs such a build as a tarball, not a Debian package.
set(QUILLET_STATIC_LINUX ON)

# Nothing is looked for outside musl's tree; programs come from the build
# machine.
set(CMAKE_FIND_ROOT_PATH /usr/lib/${musl_target}-linux-musl /usr/include/${musl_target}-linux-musl)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
