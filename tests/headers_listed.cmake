# tests/headers_listed.cmake: fails when a library area holds a header that
# tests/headers_test.cmake does not list, so that no header escapes the
# headers test. Run by CTest as
#   cmake -DROOT=<source dir> -DAREAS=main|tiff|... -DHEADERS=vorex.h|main/failure.h|... -P
cmake_minimum_required(VERSION 3.16)
string(REPLACE "|" ";" areas "${AREAS}")
string(REPLACE "|" ";" headers "${HEADERS}")
set(missing)
foreach (area ${areas})
  file(GLOB found RELATIVE "${ROOT}" "${ROOT}/${area}/*.h")
  foreach (header ${found})
    if (NOT header IN_LIST headers)
      list(APPEND missing ${header})
    endif ()
  endforeach ()
endforeach ()
if (missing)
  message(FATAL_ERROR "headers missing from tests/headers_test.cmake: ${missing}")
endif ()
