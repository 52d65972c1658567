// Start-up switches of the form key:value and the program-wide flags they set.
#pragma once

#include <string>
#include <vector>

// Value of the switch `key` (for example "cc:") among `params`, or `def`. params[0] is the
// program itself and is not examined. The key matches without regard to the case of A..Z; a
// parameter that is exactly the key yields nothing; the first match wins; the value is cut to
// 1,000 characters.
std::string GetSwitch(const std::vector<std::string>& params, const std::string& key,
                      const std::string& def = "");

// Reads the switches in their order and sets the flags; `internal` is IsInternalMode(). Outside
// the internal mode only "mf:" is honoured and iFileMode stays 0; under the line PC's policy
// (uLinePolicy) "f:+" is not, so no program offers an update file chosen by hand.
void ReadSwitches(bool internal, const std::vector<std::string>& params);
