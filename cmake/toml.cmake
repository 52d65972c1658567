# travik_toml: toml++ (header only), the reader of the production job files (job/). Debian's package
# also ships a shared build of the library; the header-only form is taken instead, so that no
# program needs that library at run time and the fuzz targets instrument the parser itself.
add_library(travik_toml INTERFACE)
if(WIN32)
  # As for the JSON library (cmake/json.cmake): the header is found in the host's folder, and the
  # build tree gets an include folder of its own that holds nothing but a link to "toml++", so that
  # the host's /usr/include never joins the cross build's include path.
  find_path(TRAVIK_TOMLPLUSPLUS_INCLUDE toml++/toml.h PATHS /usr/include NO_DEFAULT_PATH
            NO_CMAKE_FIND_ROOT_PATH)
else()
  find_path(TRAVIK_TOMLPLUSPLUS_INCLUDE toml++/toml.h)
endif()
if(NOT TRAVIK_TOMLPLUSPLUS_INCLUDE)
  message(FATAL_ERROR "toml++/toml.h not found: install libtomlplusplus-dev (scripts/setup)")
endif()
file(STRINGS ${TRAVIK_TOMLPLUSPLUS_INCLUDE}/toml++/impl/version.h travik_toml_major
     REGEX "^#define TOML_LIB_MAJOR +[0-9]+")
if(NOT travik_toml_major MATCHES "MAJOR +3( |$)")
  message(FATAL_ERROR "toml++ 3 is needed, found: ${travik_toml_major}")
endif()
if(WIN32)
  set(travik_toml_include ${PROJECT_BINARY_DIR}/tomlplusplus/include)
  file(MAKE_DIRECTORY ${travik_toml_include})
  file(CREATE_LINK ${TRAVIK_TOMLPLUSPLUS_INCLUDE}/toml++ ${travik_toml_include}/toml++ SYMBOLIC)
  target_include_directories(travik_toml SYSTEM INTERFACE ${travik_toml_include})
else()
  target_include_directories(travik_toml SYSTEM INTERFACE ${TRAVIK_TOMLPLUSPLUS_INCLUDE})
endif()
target_compile_definitions(travik_toml INTERFACE TOML_HEADER_ONLY=1)
