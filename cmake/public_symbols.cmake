# cmake/public_symbols.cmake: the functions the interface declares, one per
# line into OUT, as the C compiler reads the header (-aux-info lists every
# prototype it met): the only symbols the installed libraries export.
#   cmake -DCC=<c compiler> -DHEADER=<vorex.h> -DOUT=<file> -P public_symbols.cmake
execute_process(COMMAND ${CC} -std=c99 -fsyntax-only -aux-info ${OUT}.aux -x c ${HEADER}
                RESULT_VARIABLE status)
if (NOT status EQUAL 0)
  message(FATAL_ERROR "${HEADER} does not compile as C99")
endif ()
file(STRINGS ${OUT}.aux lines)
set(names "")
foreach (line ${lines})
  # "/* <path>/vorex.h:<line>:NC */ extern <type> <name> (<parameters>);"
  if (line MATCHES "vorex\\.h:[0-9]+:[A-Z]+ \\*/ extern [^(]*[ *]([A-Za-z_][A-Za-z0-9_]*) \\(")
    string(APPEND names "${CMAKE_MATCH_1}\n")
  endif ()
endforeach ()
file(REMOVE ${OUT}.aux)
if (names STREQUAL "")
  message(FATAL_ERROR "no function found in ${HEADER}")
endif ()
file(WRITE ${OUT} "${names}")
