# travik_json: nlohmann-json (header only), the one JSON library of the project: the update record,
# the --json event lines of travik-update and travik-station, and the tests that read them back.
add_library(travik_json INTERFACE)
if(WIN32)
  # The cross build searches the mingw prefix only, and the host's /usr/include must not join its
  # include path (the host's C library headers would come before mingw's). The header is found in
  # the host's folder, and the build tree gets an include folder of its own that holds nothing but
  # a link to the library's "nlohmann" folder.
  find_path(TRAVIK_NLOHMANN_JSON_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH
            NO_CMAKE_FIND_ROOT_PATH)
  if(NOT TRAVIK_NLOHMANN_JSON_INCLUDE)
    message(FATAL_ERROR "nlohmann/json.hpp not found: install nlohmann-json3-dev (scripts/setup)")
  endif()
  file(STRINGS ${TRAVIK_NLOHMANN_JSON_INCLUDE}/nlohmann/detail/abi_macros.hpp travik_json_major
       REGEX "^#define NLOHMANN_JSON_VERSION_MAJOR +[0-9]+")
  if(NOT travik_json_major MATCHES "MAJOR +3( |$)")
    message(FATAL_ERROR "nlohmann-json 3 is needed, found: ${travik_json_major}")
  endif()
  set(travik_json_include ${PROJECT_BINARY_DIR}/nlohmann-json/include)
  file(MAKE_DIRECTORY ${travik_json_include})
  file(CREATE_LINK ${TRAVIK_NLOHMANN_JSON_INCLUDE}/nlohmann ${travik_json_include}/nlohmann
       SYMBOLIC)
  target_include_directories(travik_json SYSTEM INTERFACE ${travik_json_include})
else()
  find_package(nlohmann_json 3 REQUIRED)
  target_link_libraries(travik_json INTERFACE nlohmann_json::nlohmann_json)
endif()
