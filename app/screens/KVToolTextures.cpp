/*
 * Builds the floor-grid texture in memory, serialises it through the scene graph's class registry
 * and stores it as the single record of a new package. The data passes from image to key, stream,
 * record and file, and a step that fails returns false before the target path is touched.
 */
#include "app/screens/KVToolTextures.h"

#include <filesystem>
#include <vector>

#include "app/screens/KVPreviewView.h"
#include "framework/util/JQMemoryStream.h"
#include "persist/JQResourceKey.h"
#include "persist/KVNewPackageFile.h"
#include "scenegraph/core/SGImageData.h"
#include "scenegraph/core/SGSystem.h"

bool KVWriteToolTexturePackage(const std::string& path) {
  cJQRefPtr<cImageData> grid;
  grid.Attach(KVMakeFloorGridImage());
  if (!grid) return false;
  const std::string name = std::string(kKVFloorGridTexture) + "_txtr";
  cJQResourceKey key;
  if (!ParseResourceName(key, name.c_str(), grid->GetClassDescriptor().mnClassId, nullptr)) return false;
  grid->SetText(kKVFloorGridTexture);
  grid->SetResourceName(name.c_str(), nullptr);
  grid->SetKey(key);
  cJQRefPtr<cJQMemoryStream> stream(new cJQMemoryStream());
  if (!cSGClassRegistry::Instance()->WriteToStream(static_cast<cJQPersistResource*>(grid.get()), *stream))
    return false;
  const std::vector<sKVPackageRecord> records{
      {key, std::string(reinterpret_cast<const char*>(stream->GetData()), stream->GetSize())}};
  const std::string temporary = path + ".new";
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  if (!KVWriteNewPackageFile(temporary, records)) {
    std::filesystem::remove(temporary, ec);
    return false;
  }
  // The rename comes only after a complete write, so until then path keeps whatever it held
  // before.
  std::filesystem::rename(temporary, path, ec);
  if (ec) std::filesystem::remove(temporary, ec);
  return !ec;
}
