/*
 * Defines the program-wide flags with their start values; ResetGlobals assigns the same values
 * again, so a default changed here must be changed there too.
 */
#include "uGlobals.h"

std::atomic<bool> bCancel{false};
bool bReadInfoOnly = false;
bool bFormatAfterUpdate = false;
bool bCheckClass = true;
bool bCheckTargetModel = true;
bool bCheckPlatform = true;
bool bCheckInfo = true;
std::uint16_t iUpdateId = 0;
bool bUpdateIdSet = false;
std::int32_t iFileMode = 0;

void ResetGlobals() {
  bCancel = false;
  bReadInfoOnly = false;
  bFormatAfterUpdate = false;
  bCheckClass = true;
  bCheckTargetModel = true;
  bCheckPlatform = true;
  bCheckInfo = true;
  iUpdateId = 0;
  bUpdateIdSet = false;
  iFileMode = 0;
}
