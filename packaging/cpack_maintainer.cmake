# Run by cpack as it makes each package (CPACK_PROJECT_CONFIG_FILE): the
# maintainer is the one in the environment then.
include(${CMAKE_CURRENT_LIST_DIR}/maintainer.cmake)
if(KESTRA_MAINTAINER STREQUAL "")
  message(WARNING "The package's maintainer is unset: give DEBFULLNAME and DEBEMAIL "
                  "(or DEBEMAIL as \"Name <address>\") in the environment, as for dch.")
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KESTRA_MAINTAINER_UNSET}")
else()
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KESTRA_MAINTAINER}")
endif()
