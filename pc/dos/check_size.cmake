# KESTRA.COM's figures beside their budgets: the file, and the stack left in
# its 64 KB segment. With -DENFORCE=ON (the size test, make bench) a file
# over budget fails; the build itself only warns.
file(SIZE ${COM} bytes)
execute_process(COMMAND ${NM} ${ELF} OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCH "([0-9a-f]+) [A-Za-z] __bss_end" match "${symbols}")
math(EXPR bss_end "0x${CMAKE_MATCH_1}")
math(EXPR stack "65536 - ${bss_end}")
message("${NAME}: ${bytes} bytes (budget ${BUDGET}); ${stack} bytes of the segment left for the stack")
if(bytes GREATER BUDGET)
  if(ENFORCE)
    message(FATAL_ERROR "${NAME} is ${bytes} bytes, over its budget of ${BUDGET}")
  endif()
  message(WARNING "${NAME} is ${bytes} bytes, over its budget of ${BUDGET}")
endif()
