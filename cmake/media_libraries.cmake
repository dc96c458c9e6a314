# The media libraries are compiled against but not linked: the program opens them on first use
# (src/platform/media_libraries.*), which keeps them out of every start. The build records
# their sonames for that.
pkg_check_modules(MEDIA REQUIRED IMPORTED_TARGET libavformat libavcodec libswresample libavutil libchromaprint vips)
set(MARVOLT_MEDIA_SONAMES "")
foreach(lib avutil swresample avcodec avformat chromaprint vips)
  find_library(MARVOLT_${lib}_FILE NAMES ${lib} HINTS ${MEDIA_LIBRARY_DIRS} REQUIRED)
  file(REAL_PATH "${MARVOLT_${lib}_FILE}" real)
  get_filename_component(file_name "${real}" NAME)
  string(REGEX MATCH "^lib${lib}\\.so\\.[0-9]+" soname "${file_name}")
  if(NOT soname)
    message(FATAL_ERROR "cannot tell the soname of ${real}")
  endif()
  list(APPEND MARVOLT_MEDIA_SONAMES "${soname}")
endforeach()
string(REPLACE ";" ":" MARVOLT_MEDIA_SONAMES "${MARVOLT_MEDIA_SONAMES}")
# Headers and compile flags only.
add_library(marvolt_media_headers INTERFACE)
target_include_directories(marvolt_media_headers INTERFACE ${MEDIA_INCLUDE_DIRS})
target_compile_options(marvolt_media_headers INTERFACE ${MEDIA_CFLAGS_OTHER})
