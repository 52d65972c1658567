/*
 * Reads the environment anew on each call, so nothing is cached.
 */
#include "link/uSysfsRoot.h"

#include <cstdlib>

std::string SysfsRoot() {
  const char* root = std::getenv("TRAVIK_SYSFS_ROOT");
  return root != nullptr && *root != '\0' ? std::string(root) : std::string("/sys");
}
