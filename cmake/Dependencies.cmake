# Finds every system library the run-time links, as one interface target.
# A missing library stops the configure step and names the Debian package that brings it.
# The media libraries, libcurl and SDL2 are only compiled against: the run-time opens them when first
# used (src/host/Host_Libraries.h), so a start does not pay for loading them and everything they pull in.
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

# A library whose headers the run-time compiles against without linking it.
function(vantle_need_headers module package)
  pkg_check_modules(PC_${module} QUIET IMPORTED_TARGET ${module})
  if(NOT PC_${module}_FOUND)
    message(FATAL_ERROR "Missing library '${module}': install the Debian package ${package} (scripts/setup does).")
  endif()
  target_include_directories(vantle_deps INTERFACE
                             $<TARGET_PROPERTY:PkgConfig::PC_${module},INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_options(vantle_deps INTERFACE $<TARGET_PROPERTY:PkgConfig::PC_${module},INTERFACE_COMPILE_OPTIONS>)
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
vantle_need_headers(libcurl libcurl4-openssl-dev)
vantle_need_pkg(egl libegl-dev)
vantle_need_pkg(glesv2 libgles-dev)
vantle_need_headers(sdl2 libsdl2-dev)
vantle_need_headers(libavformat libavformat-dev)
vantle_need_headers(libavcodec libavcodec-dev)
vantle_need_headers(libswscale libswscale-dev)
vantle_need_headers(libswresample libswresample-dev)
vantle_need_headers(libavutil libavutil-dev)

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
# The physics code reaches into the 2.4 series' broad phase (its move buffer) and relies on the order
# its steps pair fixtures in: another series is refused here rather than misbehaving at run time.
if(PC_box2d_VERSION VERSION_LESS 2.4 OR NOT PC_box2d_VERSION VERSION_LESS 2.5)
  message(FATAL_ERROR "box2d ${PC_box2d_VERSION} found; the physics code needs the 2.4 series (Debian's libbox2d-dev 2.4.x).")
endif()

if(VANTLE_TESTS)
  find_package(GTest QUIET)
  if(NOT GTest_FOUND)
    message(FATAL_ERROR "Missing GoogleTest: install the Debian packages libgtest-dev libgmock-dev (scripts/setup does).")
  endif()
endif()
