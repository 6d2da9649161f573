# Two Debian 12 packages from the install components (cmake/Install.cmake):
# `dominoes` (component game) and `dominoes-server` (component server).
# scripts/package configures a Release build for /usr and runs cpack on it.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dominoes)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The dominoes developers")
set(CPACK_PACKAGE_CONTACT "The dominoes developers <${DOMINOES_CONTACT_EMAIL}>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/cpack)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL game server)
set(CPACK_COMPONENTS_GROUPING IGNORE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${DOMINOES_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SOURCE dominoes)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# A description's first line is its synopsis; CPack indents the rest and
# writes the empty line as " .".
# Dependencies on shared libraries come from the binaries (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Directories 0755, files 0644 or 0755, whatever the umask of the build.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_GAME_PACKAGE_NAME dominoes)
set(CPACK_DEBIAN_GAME_PACKAGE_SECTION games)
# The fonts are used from where Debian installs them.
set(CPACK_DEBIAN_GAME_PACKAGE_DEPENDS "fonts-dejavu-core")
set(CPACK_DEBIAN_GAME_PACKAGE_SUGGESTS "dominoes-server")
set(CPACK_DEBIAN_GAME_DESCRIPTION "game of dominoes: draw, block and Fives, against the computer or online
A dominoes game for two to four seats with the double-six set and three
rules variants: draw (a player without a move draws from the boneyard),
block (a player without a move passes) and Fives (a move scores when the
open ends add up to a multiple of 5; the match runs to 150). Play a ladder
of 24 stages against the computer, or online in rooms of two to four
people through dominoes-server; keep a profile, earn points on weekly,
monthly and all-time leaderboards and collect a daily reward.

Also contains dominoes-rules, the rules core as a JSON-lines tool, and
dominoes-selfplay, which plays computer-against-computer matches.")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME dominoes-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
# adduser for the service's user in postinst, init-system-helpers for the
# unit's enabling (deb-systemd-helper, deb-systemd-invoke), procps for the
# kill of its ExecReload.
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "adduser, init-system-helpers (>= 1.54~), procps")
set(CPACK_DEBIAN_SERVER_DESCRIPTION "server for the dominoes game
The backend of the dominoes game: anonymous sign-in and token refresh, a
realtime database with event streams, picture storage, cloud functions,
the online room service, the score service behind the leaderboards and a
remote block flag, on one port and an embedded SQLite store.

Runs as the systemd service dominoes-server.service under its own user,
with its options in /etc/dominoes-server/server.conf and its data in
/var/lib/dominoes-server.")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    ${DOMINOES_PACKAGING_DIR}/server/conffiles ${DOMINOES_PACKAGING_DIR}/server/postinst
    ${DOMINOES_PACKAGING_DIR}/server/prerm ${DOMINOES_PACKAGING_DIR}/server/postrm)

include(CPack)
