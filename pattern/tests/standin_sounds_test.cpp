// The stand-in installation's sound folder: the tool's sounds are copied in, one by one,
// without replacing what is there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "pattern/KVStandInInstall.h"

namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}
void WriteText(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

TEST(StandInSounds, CopiesMissingSoundsAndKeepsPresentOnes) {
  const fs::path root = fs::temp_directory_path() / ("kvstandin-sounds-" + std::to_string(::getpid()));
  fs::remove_all(root);
  const fs::path tool = root / "Tool" / "Res" / "Sound";
  WriteText(tool / "wood.XA", "wood");
  WriteText(tool / "Brightfold" / "grass.XA", "grass");
  const std::string game = (root / "Game").string() + "/";
  EXPECT_FALSE(KVIsStandInInstall(game));
  WriteText(root / "Game" / "Res" / "Catalog" / "StandInCatalog.package", "x");
  EXPECT_TRUE(KVIsStandInInstall(game));
  // An older stand-in already has one sound of its own.
  WriteText(root / "Game" / "Res" / "Sound" / "wood.XA", "kept");
  ASSERT_TRUE(KVCopyStandInSounds(tool.string(), game));
  EXPECT_EQ(ReadText(root / "Game" / "Res" / "Sound" / "wood.XA"), "kept");
  EXPECT_EQ(ReadText(root / "Game" / "Res" / "Sound" / "Brightfold" / "grass.XA"), "grass");
  EXPECT_FALSE(fs::exists(root / "Game" / "Res" / "Sound" / "Brightfold" / "grass.XA.part"));
  // Again: nothing changes; a missing source folder is reported.
  ASSERT_TRUE(KVCopyStandInSounds(tool.string(), game));
  EXPECT_FALSE(KVCopyStandInSounds((root / "NoSuchFolder").string(), game));
  fs::remove_all(root);
}

}  // namespace
