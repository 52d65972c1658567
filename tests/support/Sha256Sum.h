// The SHA-256 of a file as an operator checks an update record line against it: with `sha256sum`,
// a program of its own, so that the tests compare the programs' hashes with an independent one.
#pragma once

#include <filesystem>
#include <string>

// The hash that `sha256sum FILE` prints (lowercase hex); empty when it gives none.
std::string Sha256Sum(const std::filesystem::path& file);

// The committed HEX file that the built-in image is generated from.
std::filesystem::path EmbeddedHexFile();
