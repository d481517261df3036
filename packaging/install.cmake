# What `cmake --install` puts where, and the Debian package made of it
# (`make deb`, through CPack).
include(GNUInstallDirs)

install(TARGETS kestra RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The lock program, where kestra's launcher looks for it.
if(TARGET kestra_program)
  install(TARGETS kestra_program RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/kestra)
  install(FILES packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
          RENAME kestra)
endif()
# The unit that locks every console before the machine sleeps, naming kestra
# where this install puts it (CPack installs under /usr).
install(CODE "
  file(READ \"${PROJECT_SOURCE_DIR}/packaging/kestra-sleep@.service\" unit)
  string(REPLACE @KESTRA@ \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kestra\" unit \"\${unit}\")
  file(WRITE \"${CMAKE_CURRENT_BINARY_DIR}/unit/kestra-sleep@.service\" \"\${unit}\")
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\" TYPE FILE
       FILES \"${CMAKE_CURRENT_BINARY_DIR}/unit/kestra-sleep@.service\")
")
if(TARGET kestra-sim)
  install(TARGETS kestra-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# The man pages and the changelog, compressed as Debian keeps them; man
# reads the pages either way.
function(kestra_compressed source out_var)
  set(copy ${CMAKE_CURRENT_BINARY_DIR}/${source})
  add_custom_command(OUTPUT ${copy}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/${source} ${copy}
    COMMAND gzip -9 -n -f ${copy}
    DEPENDS ${PROJECT_SOURCE_DIR}/${source}
    VERBATIM)
  set(${out_var} ${copy}.gz PARENT_SCOPE)
endfunction()

set(compressed_pages)
foreach(page kestra.1 kestra-sim.1)
  kestra_compressed(man/${page} compressed)
  list(APPEND compressed_pages ${compressed})
endforeach()
kestra_compressed(packaging/changelog compressed_changelog)
# The README with the installed programs' names (packaging/installed_readme.cmake).
set(installed_readme ${CMAKE_CURRENT_BINARY_DIR}/README.md)
add_custom_command(OUTPUT ${installed_readme}
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR}/README.md -DOUTPUT=${installed_readme}
          -P ${PROJECT_SOURCE_DIR}/packaging/installed_readme.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/packaging/installed_readme.cmake
  VERBATIM)
add_custom_target(compressed_documents ALL DEPENDS ${compressed_pages} ${compressed_changelog}
                  ${installed_readme})
install(FILES ${compressed_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The notes keep the repository's layout, so that README's references to
# docs/ (its picture among them) hold where it is installed.
install(FILES ${installed_readme} packaging/copyright ${compressed_changelog}
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestra)
set(CPACK_PACKAGE_VENDOR Tolmaren)
set(CPACK_PACKAGE_CONTACT "KESTRA maintainers <kestra@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "password screen lock for a text terminal")
set(CPACK_PACKAGE_DESCRIPTION "KESTRA locks the terminal it runs in until the password is typed, with
no prompt and no Enter. It shows a moving protection notice on a cycling
backdrop, counts every key a passer-by presses, and sounds a rising
three-tone alarm after too many. It works in any terminal emulator, in
tmux and GNU screen (as their lock command), and on the Linux console.
.
kestra-sim runs the same program on a simulated PC in virtual time, keys
in as a script, screens and tones out as text or JSON.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps names what the programs link: libc6 (the C++ library is
# linked in). kestra opens libasound with dlopen when it first sounds, which
# dpkg-shlibdeps cannot see, so it is named here.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libasound2")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
