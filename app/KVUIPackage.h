#pragma once
// The tool's UI package, built from the source folder data/UI/ at build time
// by our own package writer:
//   <group>/<instance>[_name].ui    a UI script: type 0, the group and the
//                                   instance in hexadecimal (folder name and
//                                   the file name's leading digits)
//   <group>/<instance>[_name].png   a UI image (type 0x856DDBAC), named the
//                                   same way
//   <group>/<instance>[_name].bmp   the same as a BMP file (the form that the
//                                   resource manager's image factory reads)
//   *.uitext                        UI texts in the text source form (see
//                                   KVTextSource.h): each list becomes a text
//                                   list record; a text is then asked for as
//                                   {0x2026960B, group, list << 16 | entry}
// Scripts are read once with the tag tokenizer: a script with a syntax
// error stops the build. Anything else in the folder is an error too, so a
// misnamed file is never silently left out.
#include <string>
#include <vector>

#include "persist/KVNewPackageFile.h"

bool KVBuildUIPackageRecords(const std::string& folder, std::vector<sKVPackageRecord>& out, std::string& error);
// Builds the records and writes the package (beside the target first, then
// moved over it, so a failed build leaves no partial package).
bool KVWriteUIPackage(const std::string& folder, const std::string& path, std::string& error);
