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
  if(NOT EXISTS ${TRAVIK_LIBPQ_PREFIX}/lib/libpq.a OR NOT EXISTS ${TRAVIK_LIBPQ_PREFIX}/include/libpq-fe.h)
    message(FATAL_ERROR "No libpq for Windows in ${TRAVIK_LIBPQ_PREFIX} (scripts/windows/build-libpq)")
  endif()
  add_library(travik_pq INTERFACE)
  target_include_directories(travik_pq SYSTEM INTERFACE ${TRAVIK_LIBPQ_PREFIX}/include)
  # The static libpq uses Windows sockets, SSPI (secur32) for Windows logins, the user's folders
  # (shell32: %APPDATA%\postgresql\pgpass.conf) and the random numbers of SCRAM (advapi32).
  target_link_libraries(travik_pq INTERFACE ${TRAVIK_LIBPQ_PREFIX}/lib/libpq.a ws2_32 secur32 shell32
                                            advapi32)
else()
  find_package(PostgreSQL REQUIRED)
  add_library(travik_pq INTERFACE)
  target_link_libraries(travik_pq INTERFACE PostgreSQL::PostgreSQL)
endif()
