# travik_simdjson: simdjson, the fast JSON reader of the record's reports (report/), which read
# millions of lines; the record's writer stays with nlohmann-json. On Linux Debian's
# libsimdjson-dev. The Windows cross build compiles the library from Debian's simdjson source
# package (scripts/windows/build-simdjson), found through TRAVIK_SIMDJSON_PREFIX; without it on
# Windows, travik_simdjson is not defined and the rooms that need it are left out of that build.
if(WIN32)
  set(TRAVIK_SIMDJSON_PREFIX "" CACHE PATH "simdjson for mingw-w64 (scripts/windows/build-simdjson)")
  if(NOT TRAVIK_SIMDJSON_PREFIX)
    return()
  endif()
  find_package(simdjson 3 REQUIRED CONFIG PATHS ${TRAVIK_SIMDJSON_PREFIX} NO_DEFAULT_PATH
               NO_CMAKE_FIND_ROOT_PATH)
  add_library(travik_simdjson INTERFACE)
  target_link_libraries(travik_simdjson INTERFACE simdjson::simdjson)
  # The library is built without its AVX2 and AVX-512 kernels (GCC for Windows cannot keep their
  # 32-byte vectors aligned on the stack); the headers must see the same set of kernels.
  target_compile_definitions(travik_simdjson INTERFACE SIMDJSON_IMPLEMENTATION_HASWELL=0
                                                       SIMDJSON_IMPLEMENTATION_ICELAKE=0)
else()
  find_package(simdjson 3 REQUIRED)
  add_library(travik_simdjson INTERFACE)
  target_link_libraries(travik_simdjson INTERFACE simdjson::simdjson)
endif()
