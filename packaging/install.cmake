# What `cmake --install` puts where, and the two Debian packages made of it
# (`make deb`, through CPack): kestra, the lock (component lock), and
# kestra-sim, the simulator (component sim).
include(GNUInstallDirs)

set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc)
set(bash_completion_dir ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
set(zsh_completion_dir ${CMAKE_INSTALL_DATAROOTDIR}/zsh/vendor-completions)

# Files compressed as Debian keeps them (gzip -9n): the man pages and the
# notes above 4 KB; man and zless read them either way.
function(kestra_compressed source out_var)
  get_filename_component(name ${source} NAME)
  set(copy ${CMAKE_CURRENT_BINARY_DIR}/compressed/${name})
  add_custom_command(OUTPUT ${copy}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
    COMMAND gzip -9 -n -f ${copy}
    DEPENDS ${source}
    VERBATIM)
  set(${out_var} ${copy}.gz PARENT_SCOPE)
endfunction()

# The README as an installed user reads it (packaging/installed_readme.cmake).
set(installed_readme ${CMAKE_CURRENT_BINARY_DIR}/installed/README.md)
add_custom_command(OUTPUT ${installed_readme}
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR}/README.md -DOUTPUT=${installed_readme}
          -P ${PROJECT_SOURCE_DIR}/packaging/installed_readme.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/packaging/installed_readme.cmake
  VERBATIM)

kestra_compressed(${installed_readme} readme_gz)
kestra_compressed(${PROJECT_SOURCE_DIR}/docs/security.md security_gz)
kestra_compressed(${PROJECT_SOURCE_DIR}/docs/kestra-sim-report.schema.json schema_gz)
kestra_compressed(${PROJECT_SOURCE_DIR}/man/kestra.1 kestra_page_gz)
kestra_compressed(${PROJECT_SOURCE_DIR}/man/kestra-sim.1 kestra_sim_page_gz)
add_custom_target(compressed_documents ALL DEPENDS ${readme_gz} ${security_gz} ${schema_gz}
                  ${kestra_page_gz} ${kestra_sim_page_gz})

# Each package's changelog, signed by the maintainer of the environment it
# is installed in (packaging/maintainer.cmake).
function(kestra_install_changelog package component)
  install(CODE "
    set(KESTRA_CHANGELOG_SOURCE \"${PROJECT_SOURCE_DIR}/packaging/changelog.in\")
    set(KESTRA_CHANGELOG_WORK \"${CMAKE_CURRENT_BINARY_DIR}/changelog/${package}\")
    set(KESTRA_CHANGELOG_DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${doc_dir}/${package}\")
    include(\"${PROJECT_SOURCE_DIR}/packaging/install_changelog.cmake\")"
    COMPONENT ${component})
endfunction()

# kestra: the launcher, the lock program where the launcher looks for it,
# its man page, its completion, what a user reads.
install(TARGETS kestra RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT lock)
if(TARGET kestra_lock)
  install(TARGETS kestra_lock RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/kestra
          COMPONENT lock)
  # Only in the package: a component-wise install (CPack's) takes it, a
  # whole `cmake --install` does not.
  install(FILES packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
          RENAME kestra COMPONENT lock EXCLUDE_FROM_ALL)
endif()
install(FILES ${kestra_page_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT lock)
install(FILES ${KESTRA_COMPLETION_DIR}/bash/kestra DESTINATION ${bash_completion_dir} COMPONENT lock)
install(FILES ${KESTRA_COMPLETION_DIR}/zsh/_kestra DESTINATION ${zsh_completion_dir} COMPONENT lock)
install(FILES ${readme_gz} ${security_gz} packaging/copyright DESTINATION ${doc_dir}/kestra
        COMPONENT lock)
kestra_install_changelog(kestra lock)
# The unit that locks every console before the machine sleeps, in the lock
# package, naming kestra where this install puts it (CPack installs under
# /usr).
install(CODE "
  file(READ \"${PROJECT_SOURCE_DIR}/packaging/kestra-sleep@.service\" unit)
  string(REPLACE @KESTRA@ \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kestra\" unit \"\${unit}\")
  file(WRITE \"${CMAKE_CURRENT_BINARY_DIR}/unit/kestra-sleep@.service\" \"\${unit}\")
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\" TYPE FILE
       FILES \"${CMAKE_CURRENT_BINARY_DIR}/unit/kestra-sleep@.service\")
" COMPONENT lock)

# kestra-sim: the simulator, its man page, its completion, its report's
# schema.
if(TARGET kestra-sim)
  install(TARGETS kestra-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT sim)
  install(FILES ${kestra_sim_page_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT sim)
  install(FILES ${KESTRA_COMPLETION_DIR}/bash/kestra-sim DESTINATION ${bash_completion_dir}
          COMPONENT sim)
  install(FILES ${KESTRA_COMPLETION_DIR}/zsh/_kestra-sim DESTINATION ${zsh_completion_dir}
          COMPONENT sim)
  install(FILES ${schema_gz} packaging/copyright DESTINATION ${doc_dir}/kestra-sim COMPONENT sim)
  kestra_install_changelog(kestra-sim sim)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL lock)
if(TARGET kestra-sim)
  list(APPEND CPACK_COMPONENTS_ALL sim)
endif()
set(CPACK_PACKAGE_NAME kestra)
set(CPACK_PACKAGE_VENDOR Tolmaren)
# The maintainer is taken when the package is made (packaging/cpack_maintainer.cmake).
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/cpack_maintainer.cmake)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps names what the programs link: the C and C++ libraries and
# libxcrypt.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_LOCK_PACKAGE_NAME kestra)
set(CPACK_COMPONENT_LOCK_DESCRIPTION "password screen lock for a text terminal
KESTRA locks the terminal it runs in until the password is typed, with
no prompt and no Enter. It shows a moving protection notice on a cycling
backdrop, counts every key a passer-by presses, and sounds a rising
three-tone alarm after too many. It works in any terminal emulator, in
tmux and GNU screen (as their lock command), and on the Linux console.")
# kestra opens libasound with dlopen, and only to sound through ALSA: it
# runs silent, or on the console's speaker or the bell, without it.
set(CPACK_DEBIAN_LOCK_PACKAGE_RECOMMENDS libasound2)

set(CPACK_DEBIAN_SIM_PACKAGE_NAME kestra-sim)
set(CPACK_DEBIAN_SIM_PACKAGE_SECTION devel)
set(CPACK_COMPONENT_SIM_DESCRIPTION "KESTRA screen lock on a simulated PC, for tests and pictures
kestra-sim runs the KESTRA lock program on a simulated PC in virtual time:
keys go in as a script, screens, tones and events come out as text, as
JSON or as an SVG picture. It shows what the lock does without locking a
terminal.")
include(CPack)
