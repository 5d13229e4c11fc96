# Finds every system library the run-time links, as one interface target.
# A missing library stops the configure step and names the Debian package that brings it.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

add_library(vantle_deps INTERFACE)
target_link_libraries(vantle_deps INTERFACE Threads::Threads ${CMAKE_DL_LIBS})

function(vantle_need_pkg module package)
  pkg_check_modules(PC_${module} QUIET IMPORTED_TARGET ${module})
  if(NOT PC_${module}_FOUND)
    message(FATAL_ERROR "Missing library '${module}': install the Debian package ${package} (scripts/setup does).")
  endif()
  target_link_libraries(vantle_deps INTERFACE PkgConfig::PC_${module})
endfunction()

vantle_need_pkg(zlib zlib1g-dev)
vantle_need_pkg(openssl libssl-dev)
vantle_need_pkg(freetype2 libfreetype-dev)
vantle_need_pkg(libpng libpng-dev)
vantle_need_pkg(libjpeg libjpeg62-turbo-dev)
vantle_need_pkg(ogg libogg-dev)
vantle_need_pkg(vorbisidec libvorbisidec-dev)
vantle_need_pkg(json-c libjson-c-dev)
vantle_need_pkg(libzip libzip-dev)
vantle_need_pkg(libcurl libcurl4-openssl-dev)
vantle_need_pkg(egl libegl-dev)
vantle_need_pkg(glesv2 libgles-dev)

find_package(BZip2 QUIET)
if(NOT BZIP2_FOUND)
  message(FATAL_ERROR "Missing library 'bzip2': install the Debian package libbz2-dev (scripts/setup does).")
endif()
target_link_libraries(vantle_deps INTERFACE BZip2::BZip2)

find_package(GIF QUIET)
if(NOT GIF_FOUND)
  message(FATAL_ERROR "Missing library 'giflib': install the Debian package libgif-dev (scripts/setup does).")
endif()
target_link_libraries(vantle_deps INTERFACE GIF::GIF)

vantle_need_pkg(box2d libbox2d-dev)

if(VANTLE_TESTS)
  find_package(GTest QUIET)
  if(NOT GTest_FOUND)
    message(FATAL_ERROR "Missing GoogleTest: install the Debian packages libgtest-dev libgmock-dev (scripts/setup does).")
  endif()
endif()
