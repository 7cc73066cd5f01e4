# What `cmake --install` puts where, and the package CPack makes of it: a
# Debian package on Linux, a tarball from a static build (cmake/musl-*.cmake),
# a zip from the Windows build. scripts/package makes them all (see README).

set(QUILLET_DEBIAN_REVISION 1)
set(packaging_dir ${PROJECT_SOURCE_DIR}/packaging)

set(CPACK_PACKAGE_NAME quillet)
set(CPACK_PACKAGE_VENDOR "the quillet authors")
set(CPACK_PACKAGE_CONTACT "the quillet authors <quillet@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "send one mail message to an SMTP server")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
# The tree is staged with the umask of whoever builds; the package's
# directories must be 0755 whatever that is.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
    # quillet.exe, README.txt and LICENSE.txt in a folder quillet-VERSION-win32,
    # the text files with CR LF line ends for Windows' editors.
    install(TARGETS quillet RUNTIME DESTINATION .)
    foreach(text README.md LICENSE)
        get_filename_component(stem ${text} NAME_WE)
        file(READ ${PROJECT_SOURCE_DIR}/${text} content)
        string(REPLACE "\n" "\r\n" content "${content}")
        file(WRITE ${PROJECT_BINARY_DIR}/${stem}.txt "${content}")
        install(FILES ${PROJECT_BINARY_DIR}/${stem}.txt DESTINATION .)
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${text})
    endforeach()
    # Windows has no man: the manual page, the reference, goes along as
    # quillet.txt, rendered as plain text (no overstrike), CR LF too.
    find_program(GROFF groff REQUIRED)
    set(manual_text ${PROJECT_BINARY_DIR}/quillet.txt)
    add_custom_command(OUTPUT ${manual_text}
        COMMAND sh -c "\"$1\" -man -Tascii -P-cbu \"$2\" > \"$3.lf\" && sed 's/$/\\r/' \"$3.lf\" > \"$3\" && rm \"$3.lf\""
            sh ${GROFF}
            ${PROJECT_SOURCE_DIR}/doc/quillet.1 ${manual_text}
        DEPENDS doc/quillet.1 VERBATIM)
    add_custom_target(manual_text ALL DEPENDS ${manual_text})
    install(FILES ${manual_text} DESTINATION .)
    set(CPACK_GENERATOR ZIP)
elseif(QUILLET_STATIC_LINUX)
    # The static program, which runs on any Linux of its processor, in a
    # folder quillet-VERSION-linux-PROCESSOR with its manual page, the README
    # and the license, stripped.
    install(TARGETS quillet RUNTIME DESTINATION .)
    install(FILES ${PROJECT_SOURCE_DIR}/doc/quillet.1 ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION .)
    set(CPACK_GENERATOR TGZ)
    set(CPACK_PACKAGE_FILE_NAME quillet-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})
    set(CPACK_STRIP_FILES ON)
else()
    include(GNUInstallDirs)
    install(TARGETS quillet RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    # Manual pages and changelogs go out as gzip -9n makes them: no name and
    # no time stamp inside, so the same sources give the same bytes.
    find_program(GZIP gzip REQUIRED)
    set(compressed)
    foreach(source doc/quillet.1 packaging/changelog packaging/changelog.Debian)
        get_filename_component(name ${source} NAME)
        set(target ${PROJECT_BINARY_DIR}/${name}.gz)
        add_custom_command(OUTPUT ${target}
            COMMAND sh -c "\"$1\" -9nc \"$2\" > \"$3\"" sh ${GZIP} ${PROJECT_SOURCE_DIR}/${source} ${target}
            DEPENDS ${source} VERBATIM)
        list(APPEND compressed ${target})
    endforeach()
    add_custom_target(compressed_docs ALL DEPENDS ${compressed})
    install(FILES ${PROJECT_BINARY_DIR}/quillet.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${packaging_dir}/copyright ${PROJECT_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
    # The Debian changelog belongs in the package only, not in a plain
    # `cmake --install`.
    install(FILES ${PROJECT_BINARY_DIR}/changelog.Debian.gz DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT debian EXCLUDE_FROM_ALL)
    install(FILES ${packaging_dir}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME quillet COMPONENT debian EXCLUDE_FROM_ALL)

    # Its newest entry must name the version being packaged.
    set(deb_version ${PROJECT_VERSION}-${QUILLET_DEBIAN_REVISION})
    file(STRINGS ${packaging_dir}/changelog.Debian newest LIMIT_COUNT 1)
    if(NOT newest MATCHES "^quillet \\(${deb_version}\\) ")
        message(FATAL_ERROR "packaging/changelog.Debian: the newest entry is not ${deb_version}: ${newest}")
    endif()

    set(CPACK_GENERATOR DEB)
    set(CPACK_DEB_COMPONENT_INSTALL ON)
    set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
    set(CPACK_COMPONENTS_ALL Unspecified debian)
    set(CPACK_DEBIAN_PACKAGE_NAME quillet)
    set(CPACK_DEBIAN_PACKAGE_RELEASE ${QUILLET_DEBIAN_REVISION})
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION mail)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    # Depends from what the binary links (dpkg-shlibdeps): libc only; and
    # libssl3, which the program opens with dlopen when TLS is asked and
    # dpkg-shlibdeps therefore cannot see.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    if(QUILLET_TLS STREQUAL "openssl")
        set(CPACK_DEBIAN_PACKAGE_DEPENDS "libssl3")
    endif()
    set(CPACK_STRIP_FILES ON)
    # CPack puts the summary in front, as the synopsis.
    set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "quillet opens one TCP connection to port 25 of a mail server, walks a fixed
SMTP dialogue (HELO, MAIL FROM, RCPT TO, DATA, the message, quit) and shows
every line sent and every reply received on standard error. The message has
one header line, the subject, and an optional body read from a text file.
The exit status tells whether the server accepted the message, refused it,
refused it for now, or could not be reached. Scripts and administrators use
it to send a notification through a relay without configuring anything.")
endif()
include(CPack)
