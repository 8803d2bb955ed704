# Installation and packages: the binary, the skill bundle in share/tidewire
# (where the installed program finds it beside its own bin directory), the
# manual page tidewire(1) and the bash and zsh completions (printed by the
# built program from its own command table, so they cannot drift), the
# examples, and a Debian package through CPack that lintian accepts.
if(NOT TARGET tidewire)
  return()
endif()

include(GNUInstallDirs)

install(TARGETS tidewire RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY skills DESTINATION ${CMAKE_INSTALL_DATADIR}/tidewire)
install(FILES skills-manifest.json DESTINATION ${CMAKE_INSTALL_DATADIR}/tidewire)
install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tidewire/examples)

# The page's date and the changelog's: SOURCE_DATE_EPOCH when set (a
# reproducible build), else the time of configuring.
string(TIMESTAMP TIDEWIRE_MAN_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP TIDEWIRE_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)

set(TIDEWIRE_DOCS_DIR ${CMAKE_CURRENT_BINARY_DIR}/docs)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${TIDEWIRE_DOCS_DIR}/changelog @ONLY)
set(TIDEWIRE_DOCS ${TIDEWIRE_DOCS_DIR}/tidewire.1.gz ${TIDEWIRE_DOCS_DIR}/tidewire.bash
                  ${TIDEWIRE_DOCS_DIR}/_tidewire ${TIDEWIRE_DOCS_DIR}/changelog.gz)
# A clean environment, so no setting of the building machine reaches a
# default shown in the page.
set(TIDEWIRE_CLEAN_ENV env -i HOME=/nonexistent PATH=/usr/bin:/bin TIDEWIRE_IGNORE_DOTENV=1
                       TIDEWIRE_AUTO_UPDATE=off)
add_custom_command(
  OUTPUT ${TIDEWIRE_DOCS}
  COMMAND ${TIDEWIRE_CLEAN_ENV} $<TARGET_FILE:tidewire> completion bash > tidewire.bash
  COMMAND ${TIDEWIRE_CLEAN_ENV} $<TARGET_FILE:tidewire> completion zsh > _tidewire
  COMMAND ${TIDEWIRE_CLEAN_ENV} $<TARGET_FILE:tidewire> manpage --date ${TIDEWIRE_MAN_DATE}
          > tidewire.1
  COMMAND gzip -9nf tidewire.1
  COMMAND gzip -9nfk changelog
  WORKING_DIRECTORY ${TIDEWIRE_DOCS_DIR}
  DEPENDS tidewire ${TIDEWIRE_DOCS_DIR}/changelog
  COMMENT "Generating the manual page and completions from the command table")
add_custom_target(tidewire_docs ALL DEPENDS ${TIDEWIRE_DOCS})
install(FILES ${TIDEWIRE_DOCS_DIR}/tidewire.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${TIDEWIRE_DOCS_DIR}/tidewire.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME tidewire)
install(FILES ${TIDEWIRE_DOCS_DIR}/_tidewire DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${TIDEWIRE_DOCS_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tidewire)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME tidewire)

set(CPACK_PACKAGE_NAME tidewire)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "tidewire maintainers <maintainers@tidewire.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "finds fresh news stories a brand can join")
# The extended description (CPack puts the summary above it and indents each
# line; "." is the blank line).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "tidewire collects recent evidence from news search, RSS and Atom feeds, X,
Reddit and Hacker News, then filters, clusters, scores and selects story
signals for a brand's monitor profile. AI agent runtimes (Codex, Claude
Code, OpenClaw, Hermes) drive it through skills it installs into them: the
program does the deterministic steps and writes JSON, the agent judges.
.
The package holds the program, its skill bundle, the manual page, bash and
zsh completions, and examples.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)
# Directories the package creates are owned by root and world-readable.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# libcurl is loaded at run time for live sources, so it is a recommendation.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libcurl4")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)

if(TIDEWIRE_TESTS)
  add_test(NAME package COMMAND ${PROJECT_SOURCE_DIR}/scripts/package_test ${CMAKE_BINARY_DIR})
  set_tests_properties(package PROPERTIES TIMEOUT 600 COST 35)
endif()
