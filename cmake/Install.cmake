# What `cmake --install` puts where. Two components, one for each Debian
# package (cmake/Package.cmake): "game" (the game, the tools, the pictures,
# the desktop entry, the icons) and "server" (the server, its systemd unit,
# its configuration and examples). Each brings its manual pages, copyright and
# changelog. The build folder itself keeps working without an install.

set(DOMINOES_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)

# Installed under /usr, the configuration goes to /etc and the unit to
# /lib/systemd/system, where Debian 12 keeps them; under any other prefix both
# stay below it.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(_dominoes_sysconf /etc)
  set(_dominoes_units /lib/systemd/system)
else()
  set(_dominoes_sysconf ${CMAKE_INSTALL_SYSCONFDIR})
  set(_dominoes_units lib/systemd/system)
endif()
if(NOT DEFINED DOMINOES_SYSTEMD_UNIT_DIR)
  set(DOMINOES_SYSTEMD_UNIT_DIR ${_dominoes_units})
endif()
if(NOT DEFINED DOMINOES_SERVER_CONF_DIR)
  set(DOMINOES_SERVER_CONF_DIR ${_dominoes_sysconf}/dominoes-server)
endif()

# ---------------------------------------------------------------- manual pages
# Made from each program's --help by help2man, with a hand-written part from
# packaging/man/<program>.h2m, and gzipped as Debian wants them.
find_program(DOMINOES_HELP2MAN help2man)
find_program(DOMINOES_GZIP gzip)
if(NOT DOMINOES_HELP2MAN OR NOT DOMINOES_GZIP)
  message(WARNING "help2man or gzip not found (scripts/install-deps installs them): "
                  "the manual pages are neither made nor installed")
endif()

function(dominoes_man_page program section component summary)
  if(NOT DOMINOES_HELP2MAN OR NOT DOMINOES_GZIP OR NOT TARGET ${program})
    return()
  endif()
  set(page ${CMAKE_BINARY_DIR}/man/${program}.${section})
  set(include ${DOMINOES_PACKAGING_DIR}/man/${program}.h2m)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${DOMINOES_HELP2MAN} --no-info --no-discard-stderr --section=${section}
            --name=${summary} --version-string=${PROJECT_VERSION} --include=${include}
            --output=${page} $<TARGET_FILE:${program}>
    COMMAND ${DOMINOES_GZIP} -9nf ${page}
    DEPENDS ${program} ${include}
    COMMENT "Manual page ${program}(${section})"
    VERBATIM)
  add_custom_target(${program}_man ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
          COMPONENT ${component})
endfunction()

# ---------------------------------------------------------------- copyright, changelog
# Debian's place for them: share/doc/<package>/copyright and changelog.Debian.gz.
set(_dominoes_changelog ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz)
file(STRINGS ${DOMINOES_PACKAGING_DIR}/changelog _dominoes_changelog_top LIMIT_COUNT 1)
if(NOT _dominoes_changelog_top MATCHES "^dominoes \\(${PROJECT_VERSION}-[0-9]+\\) ")
  message(FATAL_ERROR "packaging/changelog starts with \"${_dominoes_changelog_top}\": "
                      "give version ${PROJECT_VERSION} an entry of its own at the top")
endif()
string(REGEX REPLACE "^dominoes \\(${PROJECT_VERSION}-([0-9]+)\\) .*" "\\1"
       DOMINOES_DEB_RELEASE "${_dominoes_changelog_top}")
add_custom_command(OUTPUT ${_dominoes_changelog}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND ${CMAKE_COMMAND} -E copy ${DOMINOES_PACKAGING_DIR}/changelog
          ${CMAKE_BINARY_DIR}/packaging/changelog.Debian
  COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/packaging/changelog.Debian
  DEPENDS ${DOMINOES_PACKAGING_DIR}/changelog
  VERBATIM)
add_custom_target(dominoes_changelog ALL DEPENDS ${_dominoes_changelog})

# Also the lintian overrides, each with its reason (packaging/lintian/<package>).
function(dominoes_package_docs package component)
  install(FILES ${DOMINOES_PACKAGING_DIR}/copyright ${_dominoes_changelog}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
  install(FILES ${DOMINOES_PACKAGING_DIR}/lintian/${package}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT ${component})
endfunction()

# ---------------------------------------------------------------- the game and the tools
install(TARGETS dominoes-rules dominoes-selfplay RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT game)
dominoes_man_page(dominoes-rules 1 game "the dominoes rules core as a JSON-lines tool")
dominoes_man_page(dominoes-selfplay 1 game "computer-against-computer dominoes matches")
dominoes_package_docs(dominoes game)

if(DOMINOES_WITH_GAME)
  install(TARGETS dominoes RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT game)
  dominoes_man_page(dominoes 6 game "a dominoes game: draw, block and Fives")
  # The pictures and sprite tables; the fonts are the system's (the build found them).
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/assets/ DESTINATION ${CMAKE_INSTALL_DATADIR}/dominoes
          COMPONENT game)
  install(FILES ${DOMINOES_PACKAGING_DIR}/dominoes.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT game)
  install(FILES ${DOMINOES_PACKAGING_DIR}/dominoes.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT game)
  # The 256 px icon is drawn from the SVG at build time.
  find_program(DOMINOES_RSVG_CONVERT rsvg-convert)
  if(DOMINOES_RSVG_CONVERT)
    set(_dominoes_png ${CMAKE_BINARY_DIR}/packaging/dominoes-256.png)
    add_custom_command(OUTPUT ${_dominoes_png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
      COMMAND ${DOMINOES_RSVG_CONVERT} --width=256 --height=256 --format=png
              --output=${_dominoes_png} ${DOMINOES_PACKAGING_DIR}/dominoes.svg
      DEPENDS ${DOMINOES_PACKAGING_DIR}/dominoes.svg
      COMMENT "Icon dominoes.png (256 px)"
      VERBATIM)
    add_custom_target(dominoes_icon ALL DEPENDS ${_dominoes_png})
    install(FILES ${_dominoes_png} RENAME dominoes.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps COMPONENT game)
  else()
    message(WARNING "rsvg-convert not found (scripts/install-deps installs librsvg2-bin): "
                    "the 256 px icon is not made")
  endif()
endif()

# ---------------------------------------------------------------- the server
if(DOMINOES_WITH_SERVER)
  install(TARGETS dominoes-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)
  dominoes_man_page(dominoes-server 1 server
                    "the dominoes game's server: sign-in, database, storage, rooms, scores")
  dominoes_package_docs(dominoes-server server)
  # The unit runs the installed program with the installed configuration.
  if(IS_ABSOLUTE ${DOMINOES_SERVER_CONF_DIR})
    set(DOMINOES_SERVER_CONF ${DOMINOES_SERVER_CONF_DIR}/server.conf)
  else()
    set(DOMINOES_SERVER_CONF ${CMAKE_INSTALL_PREFIX}/${DOMINOES_SERVER_CONF_DIR}/server.conf)
  endif()
  set(DOMINOES_SERVER_BIN ${CMAKE_INSTALL_FULL_BINDIR}/dominoes-server)
  configure_file(${DOMINOES_PACKAGING_DIR}/server/dominoes-server.service.in
                 ${CMAKE_BINARY_DIR}/packaging/dominoes-server.service @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/dominoes-server.service
          DESTINATION ${DOMINOES_SYSTEMD_UNIT_DIR} COMPONENT server)
  install(FILES ${DOMINOES_PACKAGING_DIR}/server/server.conf
          DESTINATION ${DOMINOES_SERVER_CONF_DIR} COMPONENT server)
  install(DIRECTORY ${DOMINOES_PACKAGING_DIR}/server/examples/
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/dominoes-server/examples COMPONENT server)
endif()
