// The file that a file dialog names, as bytes for the update-file reader.
#pragma once

#include <QString>
#include <optional>
#include <string>

// The absolute name of the file that `sFileName` names, in the bytes the file system holds, or
// nothing when no such file exists. Qt decodes file names as UTF-8 and replaces bytes that are not
// UTF-8, so a dialog gives back a name that no longer opens the chosen file (a file copied from an
// old archive, "upd\xE4te.txt"). Every part of the name that does not exist as it is encoded is
// therefore looked up among its folder's entries by the name Qt shows for it; when two entries show
// the same name, the file is not guessed.
std::optional<std::string> FileNameBytes(const QString& sFileName);
