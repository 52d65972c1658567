// The plant database's schema: table travik_update, one row per record line by its id, the whole
// line as jsonb and the columns that reports filter on; its version in travik_schema, so that a
// later program can tell what it finds and migrate it.
#pragma once

#include <string>

#include "plant/uPg.h"

inline constexpr int kPlantSchemaVersion = 1;

// Makes what is missing of the schema, in one transaction; a database that has it is left as it
// is. False with the reason when it fails, or when the database holds a newer version.
bool InitPlantSchema(const TPgConnection& connection, std::string& sError);

// The GRANTs of the two roles of least privilege: travik_recorder (the stations and pushes: may
// only insert) and travik_reader (reports: may only read), for the database `sDatabase`.
std::string PlantGrantsText(const std::string& sDatabaseName);
