# tests/headers_test.cmake: every header of the library's areas compiles on
# its own and when included twice. One generated source per header includes
# it twice and nothing else; they build with the rest, so a header that leans
# on an include it does not make, or lacks its guard, breaks the build. The
# headers are listed by name; the test headers_listed fails when an area
# holds a header the list leaves out.
set(VOREX_HEADER_AREAS main report output run tiff png jpeg pfm image math mesh stereo match depth)
set(VOREX_HEADERS
  vorex.h
  main/failure.h
  main/owned.h
  main/parallel.h
  run/image_format.h
  run/parameter_file.h
  output/output_file.h
  main/progress.h
  report/report.h
  run/map_description.h
  run/run_outputs.h
  run/vorex_internal.h
  run/run.h
  run/settings.h
  tiff/tiff_files.h
  png/png_files.h
  png/png_writer.h
  jpeg/jpeg_files.h
  jpeg/jpeg_writer.h
  pfm/pfm_files.h
  image/image.h
  math/math_matrix.h
  mesh/mesh.h
  stereo/stereo.h
  stereo/stereo_rules.h
  match/match.h
  match/match_blur.h
  depth/depth.h
)

set(header_sources)
foreach (header ${VOREX_HEADERS})
  string(MAKE_C_IDENTIFIER "${header}" name)
  set(source "${CMAKE_CURRENT_BINARY_DIR}/headers_test/${name}.cpp")
  file(GENERATE OUTPUT "${source}" CONTENT "#include \"${header}\"\n#include \"${header}\"\n")
  list(APPEND header_sources "${source}")
endforeach ()
add_library(headers_test OBJECT ${header_sources})
target_compile_options(headers_test PRIVATE -Wall -Wextra)
# The library's include path and those of the libraries its headers name.
target_link_libraries(headers_test PRIVATE vorex_core)

string(REPLACE ";" "|" areas "${VOREX_HEADER_AREAS}")
string(REPLACE ";" "|" headers "${VOREX_HEADERS}")
add_test(NAME headers_listed
         COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} -DAREAS=${areas}
                 -DHEADERS=${headers} -P ${CMAKE_CURRENT_SOURCE_DIR}/headers_listed.cmake)

# The installed interface stands on its own: compiled with nothing but its
# own folder on the include path, as a program outside has it.
set(public_source "${CMAKE_CURRENT_BINARY_DIR}/headers_test/public_vorex_h.cpp")
file(GENERATE OUTPUT "${public_source}"
     CONTENT "#include <vorex/vorex.h>\n#include <vorex/vorex.h>\n")
add_library(public_header_test OBJECT "${public_source}")
target_compile_options(public_header_test PRIVATE -Wall -Wextra)
target_include_directories(public_header_test PRIVATE ${PROJECT_SOURCE_DIR}/include)

# And as C99, as a C program outside has it.
set(public_c_source "${CMAKE_CURRENT_BINARY_DIR}/headers_test/public_vorex_h.c")
file(GENERATE OUTPUT "${public_c_source}"
     CONTENT "#include <vorex/vorex.h>\n#include <vorex/vorex.h>\n")
add_library(public_header_c_test OBJECT "${public_c_source}")
set_target_properties(public_header_c_test PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON
                                                      C_EXTENSIONS OFF)
target_compile_options(public_header_c_test PRIVATE -Wall -Wextra -Werror -pedantic)
target_include_directories(public_header_c_test PRIVATE ${PROJECT_SOURCE_DIR}/include)
