// Removing records from VAULTUSR.DAT: delete one record, or pack out the records idle since a
// cut-off day. Both write the records that stay to VAULTUSR.NEW; the replacement then keeps the
// old file as VAULTUSR.BAK and gives VAULTUSR.NEW its name.
#pragma once

#include <cstdint>
#include <string_view>

#include "pc/dos.h"

struct Door;

// The characters an answer naming a record may have: those of the record count written out.
int16_t RecordNumberLength(int32_t recordCount);

// Ask for a record number and, after "Y", write VAULTUSR.NEW without that record. `rewritten`
// is 1 once VAULTUSR.NEW is complete, 0 otherwise.
void DeleteUser(Door& door, pc::DosFile& userFile, int32_t recordCount, int16_t& rewritten);
// Ask for a number of days and, after "Y", write VAULTUSR.NEW without the records whose last
// date lies on or before the day that many days back.
void PackUserFile(Door& door, pc::DosFile& userFile, int32_t recordCount, int16_t& rewritten);
// VAULTUSR.NEW in the place of VAULTUSR.DAT, the old file kept as VAULTUSR.BAK; nothing unless
// `rewritten` is 1. Every user file must be closed.
void ReplaceUserFile(Door& door, int16_t rewritten);

// Delete and rename with DOS's error numbers: 0 on success. A hardware failure is a failed
// call, never a question to the sysop. Rename fails when the new name exists.
int16_t RemoveFile(Door& door, std::string_view path);
int16_t RenameFile(Door& door, std::string_view oldPath, std::string_view newPath);
