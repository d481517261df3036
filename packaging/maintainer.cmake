# The package's maintainer as Debian's own tools take it (dch, debmake):
# DEBFULLNAME and DEBEMAIL from the environment when the package is made,
# DEBEMAIL alone when it holds "Name <address>". KESTRA_MAINTAINER is left
# empty when they are unset: no address is made up.
set(KESTRA_MAINTAINER "")
if(DEFINED ENV{DEBEMAIL} AND NOT "$ENV{DEBEMAIL}" STREQUAL "")
  if("$ENV{DEBEMAIL}" MATCHES "<.*>")
    set(KESTRA_MAINTAINER "$ENV{DEBEMAIL}")
  elseif(DEFINED ENV{DEBFULLNAME} AND NOT "$ENV{DEBFULLNAME}" STREQUAL "")
    set(KESTRA_MAINTAINER "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
  endif()
endif()
set(KESTRA_MAINTAINER_UNSET "unset (give DEBFULLNAME and DEBEMAIL)")
