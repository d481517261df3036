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
set(note "This copy is installed with kestra: `kestra` (and `kestra-sim`, in the
package of its own name) is on the PATH, and `man kestra`, `man kestra-sim`
tell them. Of the notes in `docs/` named below, `security.md` is installed
beside this file and kestra-sim's report schema in
`/usr/share/doc/kestra-sim/`; the others, and the `make` commands, are for
building KESTRA from its source.

")
file(WRITE ${OUTPUT} "${head}${note}${tail}")
