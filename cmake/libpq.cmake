# travik_pq: libpq, PostgreSQL's own client library, for the plant record (plant/, travik-record
# and the station's forwarding). On Linux Debian's libpq-dev; the Windows cross build takes the
# static libpq that scripts/windows/build-libpq makes from Debian's postgresql-15 source package,
# found through TRAVIK_LIBPQ_PREFIX. Without it on Windows, travik_pq is not defined and the rooms
# that need it are left out of that build.
if(WIN32)
  set(TRAVIK_LIBPQ_PREFIX "" CACHE PATH "libpq for mingw-w64 (scripts/windows/build-libpq)")
  if(NOT TRAVIK_LIBPQ_PREFIX)
    return()
  endif()
  message(FATAL_ERROR "libpq for Windows is not wired up yet: ${TRAVIK_LIBPQ_PREFIX}")
else()
  find_package(PostgreSQL REQUIRED)
  add_library(travik_pq INTERFACE)
  target_link_libraries(travik_pq INTERFACE PostgreSQL::PostgreSQL)
endif()
