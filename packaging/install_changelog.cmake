# Installs the changelog, its last entry signed by the maintainer of the
# environment it is installed in (maintainer.cmake), compressed as Debian
# keeps it.
# Included by install(CODE) with KESTRA_CHANGELOG_SOURCE, _WORK (a folder
# of the build) and _DESTINATION (absolute, under the prefix) set.
include(${CMAKE_CURRENT_LIST_DIR}/maintainer.cmake)
if(KESTRA_MAINTAINER STREQUAL "")
  set(KESTRA_MAINTAINER "${KESTRA_MAINTAINER_UNSET}")
endif()
configure_file(${KESTRA_CHANGELOG_SOURCE} ${KESTRA_CHANGELOG_WORK}/changelog @ONLY)
execute_process(COMMAND gzip -9 -n -f ${KESTRA_CHANGELOG_WORK}/changelog COMMAND_ERROR_IS_FATAL ANY)
file(INSTALL ${KESTRA_CHANGELOG_WORK}/changelog.gz DESTINATION ${KESTRA_CHANGELOG_DESTINATION})
