# Warnings for our own code; CImg and CGAL come in as system headers and stay quiet.
add_library(ombrelo_warnings INTERFACE)
target_compile_options(ombrelo_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wdouble-promotion
    # clang's -Wconversion also covers sign changes, which GCC's leaves out for C++; keep
    # one set of warnings whatever the compiler. CImg's __DATE__ is harmless in the PCH.
    $<$<CXX_COMPILER_ID:Clang>:-Wno-sign-conversion -Wno-pch-date-time>
    $<$<BOOL:${OMBRELO_WARNINGS_AS_ERRORS}>:-Werror>)

# ombrelo_add_library(<name> DISPLAY <0|1> SOURCES <files>...)
# A static library of the modules, with CImg's display either X11 (1) or none (0).
# Everything that links it inherits the same CImg configuration.
function(ombrelo_add_library name)
  cmake_parse_arguments(ARG "" "DISPLAY" "SOURCES" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_include_directories(${name} SYSTEM PUBLIC ${CIMG_INCLUDE_DIR})
  # Results are specified bit for bit in single precision: no fused multiply-add.
  target_compile_options(${name} PUBLIC -ffp-contract=off)
  target_link_libraries(${name} PUBLIC CGAL::CGAL Threads::Threads PRIVATE ombrelo_warnings)
  # PNG through libpng in both configurations, so that no binary's CImg can fall back on an
  # external converter and the two differ in the display alone.
  target_compile_definitions(${name} PUBLIC cimg_use_png)
  target_link_libraries(${name} PUBLIC PNG::PNG ZLIB::ZLIB)
  if(ARG_DISPLAY)
    target_compile_definitions(${name} PUBLIC cimg_display=1 cimg_use_xshm cimg_use_xrandr)
    target_link_libraries(${name} PUBLIC X11::X11 X11::Xext X11::Xrandr)
  else()
    # Without a display CImg's mutexes do nothing unless it uses pthreads: its font cache
    # would be filled by several threads at once (the Python module's callers, the report's
    # scenes). cmake/headless/CImg.h brings <pthread.h> in before CImg.
    target_compile_definitions(${name} PUBLIC cimg_display=0 cimg_use_pthread)
    target_include_directories(${name} SYSTEM BEFORE PUBLIC ${PROJECT_SOURCE_DIR}/cmake/headless)
  endif()
  target_precompile_headers(${name} PRIVATE <CImg.h>)
endfunction()
