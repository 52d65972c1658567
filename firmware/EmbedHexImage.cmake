cmake_minimum_required(VERSION 3.25)
# Turns the embedded firmware image (a HEX file) into a C++ source that defines EmbeddedImageLines
# and EmbeddedImageSha256, the SHA-256 of the HEX file's bytes (as `sha256sum` prints it), by which
# the update record names the image.
# Run as: cmake -DHEX_FILE=<image.hex> -DOUT_FILE=<generated.cpp> -P EmbedHexImage.cmake
# Refuses a file that is not 503 upper-case HEX lines, so a damaged image never builds.

set(expected_lines 503)

# NO_HEX_CONVERSION: keep the records as text instead of decoding them into bytes.
file(STRINGS "${HEX_FILE}" lines NO_HEX_CONVERSION)
file(SHA256 "${HEX_FILE}" image_sha256)
list(LENGTH lines count)
if(NOT count EQUAL expected_lines)
  message(FATAL_ERROR "${HEX_FILE}: ${count} lines, expected ${expected_lines}")
endif()

set(body "")
set(number 0)
foreach(line IN LISTS lines)
  math(EXPR number "${number} + 1")
  if(NOT line MATCHES "^:([0-9A-F][0-9A-F])+$")
    message(FATAL_ERROR "${HEX_FILE}:${number}: not an upper-case HEX record: '${line}'")
  endif()
  string(APPEND body "    \"${line}\",\n")
endforeach()

file(WRITE "${OUT_FILE}"
  "// Generated at build time from ${HEX_FILE}; edit the HEX file, not this one.\n"
  "#include \"firmware/uFW_Travik_V1_06_PF16_PR18_BL3_0.h\"\n\n"
  "const char* const EmbeddedImageLines[kEmbeddedImageLineCount] = {\n"
  "${body}"
  "};\n\n"
  "const char* const EmbeddedImageSha256 = \"${image_sha256}\";\n")
