# Installs the changelog, its last entry signed by the maintainer of the
# environment it is installed in (maintainer.cmake), compressed as Debian
# keeps it.
# Included by install(CODE) with KESTRA_CHANGELOG_SOURCE, _WORK (a folder
# of the build) and _DESTINATION (absolute, under the prefix) set.
include(${CMAKE_CURRENT_LIST_DIR}/maintainer.cmake)
if(KESTRA_MAINTAINER STREQUAL "")
  set(KESTRA_MAINTAINER "${KESTRA_MAINTAINER_UNSET}")
endif()
# A folder of this install's own: a cpack and a `cmake --install` of the
# same build may run at once.
string(RANDOM LENGTH 16 install_id)
set(work ${KESTRA_CHANGELOG_WORK}/${install_id})
configure_file(${KESTRA_CHANGELOG_SOURCE} ${work}/changelog @ONLY)
execute_process(COMMAND gzip -9 -n -f ${work}/changelog COMMAND_ERROR_IS_FATAL ANY)
file(INSTALL ${work}/changelog.gz DESTINATION ${KESTRA_CHANGELOG_DESTINATION})
file(REMOVE_RECURSE ${work})
