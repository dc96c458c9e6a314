# The libraries the program opens on first use are compiled against but not linked: the program
# opens each group when one of its functions is first called (src/platform/lazy_libraries.*),
# which keeps them out of every start. The build records their sonames for that, and gives the
# back end their headers alone (`marvolt_lazy_headers`). The test and benchmark programs, which
# call some of these libraries themselves, link them as well (`marvolt_lazy_linked`).
pkg_check_modules(LAZY_MEDIA REQUIRED IMPORTED_TARGET libavformat libavcodec libswresample libavutil libchromaprint
  libebur128 vips)
pkg_check_modules(LAZY_NETWORK REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(LAZY_DOCUMENTS REQUIRED IMPORTED_TARGET pangocairo pangoft2 cairo-pdf fontconfig)
pkg_check_modules(LAZY_DESKTOP REQUIRED IMPORTED_TARGET glib-2.0 gobject-2.0 gio-2.0 libsecret-1)
pkg_check_modules(LAZY_ARCHIVES REQUIRED IMPORTED_TARGET libzip)

# MARVOLT_LAZY_<GROUP>_SONAMES: the sonames of the named libraries, separated by ':', in the
# order they are opened.
function(marvolt_lazy_sonames group)
  set(sonames "")
  foreach(lib ${ARGN})
    find_library(MARVOLT_LAZY_${lib}_FILE NAMES ${lib} HINTS ${LAZY_${group}_LIBRARY_DIRS} REQUIRED)
    execute_process(COMMAND ${CMAKE_READELF} -d "${MARVOLT_LAZY_${lib}_FILE}" OUTPUT_VARIABLE dynamic
      RESULT_VARIABLE status)
    string(REGEX MATCH "Library soname: \\[([^]]+)\\]" found "${dynamic}")
    if(NOT status EQUAL 0 OR NOT found)
      message(FATAL_ERROR "cannot tell the soname of ${MARVOLT_LAZY_${lib}_FILE}")
    endif()
    list(APPEND sonames "${CMAKE_MATCH_1}")
  endforeach()
  string(REPLACE ";" ":" sonames "${sonames}")
  set(MARVOLT_LAZY_${group}_SONAMES "${sonames}" PARENT_SCOPE)
endfunction()
marvolt_lazy_sonames(MEDIA avutil swresample avcodec avformat chromaprint ebur128 vips)
marvolt_lazy_sonames(NETWORK curl)
marvolt_lazy_sonames(DOCUMENTS fontconfig cairo pango-1.0 pangoft2-1.0 pangocairo-1.0)
marvolt_lazy_sonames(DESKTOP glib-2.0 gobject-2.0 gio-2.0 secret-1)
marvolt_lazy_sonames(ARCHIVES zip)

set(MARVOLT_LAZY_GROUPS MEDIA NETWORK DOCUMENTS DESKTOP ARCHIVES)
add_library(marvolt_lazy_headers INTERFACE)
add_library(marvolt_lazy_linked INTERFACE)
set(MARVOLT_LAZY_DEFINITIONS "")
foreach(group ${MARVOLT_LAZY_GROUPS})
  target_include_directories(marvolt_lazy_headers INTERFACE ${LAZY_${group}_INCLUDE_DIRS})
  target_compile_options(marvolt_lazy_headers INTERFACE ${LAZY_${group}_CFLAGS_OTHER})
  list(APPEND MARVOLT_LAZY_DEFINITIONS "MARVOLT_LAZY_${group}_SONAMES=\"${MARVOLT_LAZY_${group}_SONAMES}\"")
  # The media libraries stay out of the tests and benchmarks too: they go through the entries.
  if(NOT group STREQUAL MEDIA)
    target_link_libraries(marvolt_lazy_linked INTERFACE PkgConfig::LAZY_${group})
  endif()
endforeach()
