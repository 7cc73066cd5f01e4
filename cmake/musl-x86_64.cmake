# Static build for x86_64 Linux against musl (Debian's musl-tools and
# musl-dev):
#   cmake -S . -B build-static-x86_64 -DCMAKE_TOOLCHAIN_FILE=cmake/musl-x86_64.cmake
#   cmake --build build-static-x86_64
# gives build-static-x86_64/quillet, which runs on any x86_64 Linux.
set(musl_target x86_64)
set(musl_compiler_prefix "")
include(${CMAKE_CURRENT_LIST_DIR}/linux-musl.cmake)
