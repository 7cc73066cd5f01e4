# Static build for aarch64 (arm64) Linux against musl, cross-compiled with
# Debian's gcc-aarch64-linux-gnu and musl-dev:arm64:
#   cmake -S . -B build-static-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/musl-aarch64.cmake
#   cmake --build build-static-aarch64
# gives build-static-aarch64/quillet, which runs on any aarch64 Linux (and
# here under qemu-user: qemu-aarch64 build-static-aarch64/quillet ...).
set(musl_target aarch64)
set(musl_compiler_prefix aarch64-linux-gnu-)
include(${CMAKE_CURRENT_LIST_DIR}/linux-musl.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
