# The README as an installed user reads it: the programs are on the PATH
# rather than in build/, the licence is in the copyright file beside it,
# and a note says the make commands are for building from source.
#
#   cmake -DSOURCE=README.md -DOUTPUT=... -P installed_readme.cmake
file(READ ${SOURCE} text)
string(REGEX REPLACE "build/(kestra(-sim)?)" "\\1" text "${text}")
string(REPLACE "(`LICENSE`)" "(`copyright`, beside this file)" text "${text}")
string(FIND "${text}" "\n\n" title_end)
math(EXPR rest_start "${title_end} + 2")
string(SUBSTRING "${text}" ${rest_start} -1 rest)
string(FIND "${rest}" "\n\n" paragraph_end)
math(EXPR split "${rest_start} + ${paragraph_end} + 2")
string(SUBSTRING "${text}" 0 ${split} head)
string(SUBSTRING "${text}" ${split} -1 tail)
set(note "This copy is installed with the programs: `kestra` and `kestra-sim` are
on the PATH, and `man kestra`, `man kestra-sim` tell them. The `make`
commands below are for building KESTRA from its source.

")
file(WRITE ${OUTPUT} "${head}${note}${tail}")
