# The allocator the programs link: building a scan's display objects makes millions of
# small images on every core, where glibc's malloc spends most of its time growing arenas and
# in page faults (docs/performance.md, "Allocator"). Linked ahead of libc, its malloc and free
# take the place of glibc's for the whole process; the Python module keeps Python's.
set(OMBRELO_ALLOCATOR "mimalloc" CACHE STRING
    "The malloc the programs link: mimalloc, jemalloc or system (glibc's)")
set_property(CACHE OMBRELO_ALLOCATOR PROPERTY STRINGS mimalloc jemalloc system)

add_library(ombrelo_allocator INTERFACE)
if(OMBRELO_ALLOCATOR STREQUAL "mimalloc" OR OMBRELO_ALLOCATOR STREQUAL "jemalloc")
  find_library(OMBRELO_${OMBRELO_ALLOCATOR}_LIBRARY NAMES ${OMBRELO_ALLOCATOR})
  if(NOT OMBRELO_${OMBRELO_ALLOCATOR}_LIBRARY)
    message(FATAL_ERROR "OMBRELO_ALLOCATOR=${OMBRELO_ALLOCATOR}: lib${OMBRELO_ALLOCATOR} not "
            "found (Debian: lib${OMBRELO_ALLOCATOR}-dev; or configure with "
            "-DOMBRELO_ALLOCATOR=system)")
  endif()
  # Kept even where the linker drops libraries no symbol is taken from by name.
  target_link_libraries(ombrelo_allocator INTERFACE -Wl,--push-state,--no-as-needed
                        ${OMBRELO_${OMBRELO_ALLOCATOR}_LIBRARY} -Wl,--pop-state)
  if(OMBRELO_ALLOCATOR STREQUAL "mimalloc")
    # Its options, set in each program before main.
    target_sources(ombrelo_allocator INTERFACE ${CMAKE_CURRENT_LIST_DIR}/../src/allocator_settings.cpp)
  endif()
elseif(NOT OMBRELO_ALLOCATOR STREQUAL "system")
  message(FATAL_ERROR "OMBRELO_ALLOCATOR must be mimalloc, jemalloc or system, not "
          "'${OMBRELO_ALLOCATOR}'")
endif()
