# BearSSL for the static programs (QUILLET_TLS=bearssl): Debian's source
# package of the version pinned here, fetched and unpacked into the build
# tree at configure time (scripts/bearssl-source, apt-get source), and
# compiled by this build with the target's compiler into a static library.
# No BearSSL code is kept in the repository.
set(QUILLET_BEARSSL_VERSION "0.6+dfsg.1-3" CACHE STRING "The bearssl source package's version")
set(bearssl_dir ${PROJECT_BINARY_DIR}/bearssl-source)
execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/bearssl-source ${QUILLET_BEARSSL_VERSION} ${bearssl_dir}
    RESULT_VARIABLE bearssl_fetched)
if(NOT bearssl_fetched EQUAL 0)
    message(FATAL_ERROR "BearSSL ${QUILLET_BEARSSL_VERSION}'s source package cannot be had (see scripts/bearssl-source)")
endif()
enable_language(C)
file(GLOB_RECURSE bearssl_sources ${bearssl_dir}/bearssl/src/*.c)
add_library(bearssl STATIC ${bearssl_sources})
# BearSSL's own flags (its conf/Unix.mk), not the program's warnings.
set_property(TARGET bearssl PROPERTY COMPILE_OPTIONS -O2 -fPIC)
target_include_directories(bearssl PUBLIC ${bearssl_dir}/bearssl/inc PRIVATE ${bearssl_dir}/bearssl/src)
# --version names the package's version.
set_source_files_properties(${PROJECT_SOURCE_DIR}/src/platform/tls_bearssl.cpp PROPERTIES
    COMPILE_DEFINITIONS "QUILLET_BEARSSL_VERSION=\"${QUILLET_BEARSSL_VERSION}\"")
