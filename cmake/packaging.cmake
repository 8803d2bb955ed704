# Installation and packages: the binary, the man page tidewire(1) and the
# bash and zsh completions (both generated from the built binary's help
# screens by scripts/gen_docs.py), and a Debian package through CPack.
if(NOT TARGET tidewire)
  return()
endif()

include(GNUInstallDirs)
find_package(Python3 COMPONENTS Interpreter)

install(TARGETS tidewire RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The skill bundle (skills and their manifest) in share/tidewire, which
# TIDEWIRE_ROOT can name.
install(DIRECTORY skills DESTINATION ${CMAKE_INSTALL_DATADIR}/tidewire)
install(FILES skills-manifest.json DESTINATION ${CMAKE_INSTALL_DATADIR}/tidewire)

if(Python3_Interpreter_FOUND)
  set(TIDEWIRE_DOCS_DIR ${CMAKE_CURRENT_BINARY_DIR}/docs)
  set(TIDEWIRE_DOCS ${TIDEWIRE_DOCS_DIR}/tidewire.1 ${TIDEWIRE_DOCS_DIR}/tidewire.bash
                    ${TIDEWIRE_DOCS_DIR}/_tidewire)
  add_custom_command(
    OUTPUT ${TIDEWIRE_DOCS}
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/gen_docs.py
            $<TARGET_FILE:tidewire> ${TIDEWIRE_DOCS_DIR}
    DEPENDS tidewire ${PROJECT_SOURCE_DIR}/scripts/gen_docs.py
    COMMENT "Generating the man page and completions from the help screens")
  add_custom_target(tidewire_docs ALL DEPENDS ${TIDEWIRE_DOCS})
  install(FILES ${TIDEWIRE_DOCS_DIR}/tidewire.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${TIDEWIRE_DOCS_DIR}/tidewire.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME tidewire)
  install(FILES ${TIDEWIRE_DOCS_DIR}/_tidewire
          DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
endif()

set(CPACK_PACKAGE_NAME tidewire)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "tidewire maintainers <maintainers@tidewire.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "finds fresh news stories a brand can join")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# libcurl is loaded at run time for live sources, so it is a recommendation.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libcurl4")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)

if(TIDEWIRE_TESTS AND Python3_Interpreter_FOUND)
  add_test(NAME package COMMAND ${PROJECT_SOURCE_DIR}/scripts/package_test ${CMAKE_BINARY_DIR})
  set_tests_properties(package PROPERTIES TIMEOUT 600)
endif()
