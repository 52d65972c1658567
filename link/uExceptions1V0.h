// The exception that ends a job: an error code (catalogue of codes in the operator texts of ui/)
// and, for failing system calls, the call's name as message.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

class EOrv : public std::runtime_error {
 public:
  explicit EOrv(std::int32_t code) : std::runtime_error(""), iException(code) {}
  EOrv(std::int32_t code, const std::string& sMsg) : std::runtime_error(sMsg), iException(code) {}
  EOrv(std::int32_t code, const char* sMsg) : std::runtime_error(sMsg), iException(code) {}
  // Message = decimal text of iInfo.
  EOrv(std::int32_t code, std::int32_t iInfo)
      : std::runtime_error(std::to_string(iInfo)), iException(code) {}

  std::int32_t iException;
};
