# The Debian package, built by CPack from the install rules: `cpack -G DEB` in the build folder
# (scripts/package.sh does everything). Configure with -DCMAKE_INSTALL_PREFIX=/usr, so that the
# autostart entry lands in /etc/xdg/autostart and the package uses Debian's layout.

set(VORLEN_PACKAGE_MAINTAINER
    "Vorlen maintainers <maintainers@users.noreply.c-seed-7a86edb7.example>"
    CACHE STRING "Maintainer field of the Debian package")

# Debian wants the copyright and a changelog beside every package's documentation.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^vorlen \\(${PROJECT_VERSION}\\) ")
    message(WARNING "packaging/changelog does not start with an entry for ${PROJECT_VERSION}")
endif()
set(compressed_changelog ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${compressed_changelog}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_LIST_DIR}/changelog
            ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog
    COMMAND gzip -9nf ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/changelog
    VERBATIM)
add_custom_target(vorlen_changelog ALL DEPENDS ${compressed_changelog})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${compressed_changelog}
    DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    message(STATUS "The install prefix is ${CMAKE_INSTALL_PREFIX}; "
                   "a Debian package needs -DCMAKE_INSTALL_PREFIX=/usr")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vorlen)
set(CPACK_PACKAGE_VENDOR "The Vorlen developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${VORLEN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop receiver for the alarms of panic buttons")
set(CPACK_STRIP_FILES TRUE)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VORLEN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${VORLEN_HOMEPAGE}")
# CPack puts the summary above this text.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Vorlen runs on the operator's computer at a security desk, a clinic or a
school. Panic buttons on the local network send it a UDP datagram on port
4000; Vorlen answers at once, brings up a red, flashing window above all
others with the location and the message, sounds an alarm until the operator
silences it, and writes the alarm into an event log on a Firebird server.
A history window, opened from the notification-area icon, lists the logged
alarms and takes the operator's comments.

The program speaks Portuguese. Run vorlen-setup-database as root to create
the event log and the operator's settings; vorlen-send checks a receiver from
another machine.")

# The libraries (Qt 6, the Firebird client, libpulse and ALSA's libasound for the alarm sound)
# come from dpkg-shlibdeps. What the program loads at run time without linking it is added by
# hand: the fonts it asks for by name. Qt's X11 platform plug-in is part of libqt6gui6, found
# through the libraries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core")
# The server is only recommended: a later version may keep the event log on another machine's
# server. The set-up tool needs both packages where the server runs.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "firebird3.0-server, firebird3.0-utils")
# GNOME shows no notification area without this extension; Vorlen runs there all the same and
# is reached through its menu entry's actions, so the extension is only suggested.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gnome-shell-extension-appindicator")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/conffiles ${CMAKE_CURRENT_LIST_DIR}/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

include(CPack)
