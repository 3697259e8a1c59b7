// The directory service: program paths, data and plug-in folders from the
// program's ini file, setters and the product medium.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "framework/core/JQString.h"
#include "framework/util/JQDirectoryService.h"
#include "file_fixture.h"

using nJQTest::WriteAll;

namespace {

// Makes SetMediumRoot public, so that a temporary folder can take the place of a real medium.
class cTestDirectoryService : public cJQDirectoryService {
 public:
  using cJQDirectoryService::SetMediumRoot;
};

}  // namespace

// Each test gets a service that believes its program is Apps/Tool.bin. Just the folder is made:
// the program paths are taken from the text of the path, not from a file.
class DirService : public nJQTest::cTempFolderTest {
 protected:
  void SetUp() override {
    cTempFolderTest::SetUp();
    ::mkdir(Path("Apps").c_str(), 0755);
    mpService = new cTestDirectoryService;
    // The service is reference counted. This reference is the one that TearDown gives back, and
    // there is no delete.
    mpService->AddRef();
    mpService->InitProgramPathsFrom(Path("Apps/Tool.bin").c_str());
  }
  void TearDown() override {
    mpService->Release();
    cTempFolderTest::TearDown();
  }
  cTestDirectoryService* mpService = nullptr;
};

TEST_F(DirService, ProgramPathsAndDefaults) {
  EXPECT_STREQ(mpService->GetProgramDrive(), "/");
  EXPECT_EQ(std::string(mpService->GetAppDirectory()), Path("Apps/"));
  EXPECT_STREQ(mpService->GetProgramName(), "Tool");
  EXPECT_STREQ(mpService->GetProgramExtension(), ".bin");
  // No "Tool.ini": the data folder is the application folder.
  EXPECT_EQ(std::string(mpService->GetDataDirectory()), Path("Apps/"));
  EXPECT_EQ(std::string(mpService->GetPlugInDirectory()), Path("Apps/Plugins/"));

  cJQString name;
  mpService->GetPlugInsFolderName(name);
  EXPECT_EQ(name, "Plugins");
  void* p = nullptr;
  // A successful query adds a reference, given back at once through mpService; p itself is not
  // used further.
  EXPECT_TRUE(mpService->QueryInterface(kIIDJQDirectoryService, &p));
  mpService->Release();
  EXPECT_TRUE(mpService->QueryInterface(kIIDJQSystemService, &p));
  mpService->Release();
  EXPECT_EQ(mpService->GetServiceId(), 0x2073215Du);
  EXPECT_EQ(mpService->GetPriority(), 2000000);
  EXPECT_TRUE(mpService->Start());
}

TEST_F(DirService, FoldersFromTheIniFile) {
  WriteAll(Path("Apps/Tool.ini"), "[Directories]\r\nData = ..\\Data\r\nPlugIn=/abs/plug\r\n");
  // A relative folder starts from the application folder: "..\Data" from Apps gives Data beside
  // it, with the slashes turned and one added at the end. The folder need not exist, and an
  // absolute path is taken as it is.
  EXPECT_EQ(std::string(mpService->GetDataDirectory()), Path("Data/"));
  EXPECT_EQ(std::string(mpService->GetPlugInDirectory()), "/abs/plug/");
  // Kept once known.
  WriteAll(Path("Apps/Tool.ini"), "[Directories]\r\nData=Other\r\n");
  EXPECT_EQ(std::string(mpService->GetDataDirectory()), Path("Data/"));
}

TEST_F(DirService, SettersAcceptOnlyExistingFolders) {
  // A refused folder also clears the value held, so the next call works it out afresh; Fresh comes
  // from the ini file and is not checked.
  EXPECT_FALSE(mpService->SetDataDirectory(cJQString(Path("missing").c_str())));
  // Not known: the next use reads the ini file again.
  WriteAll(Path("Apps/Tool.ini"), "[Directories]\r\nData=Fresh\r\n");
  EXPECT_EQ(std::string(mpService->GetDataDirectory()), Path("Apps/Fresh/"));

  ::mkdir(Path("Game").c_str(), 0755);
  EXPECT_TRUE(mpService->SetDataDirectory(cJQString(Path("Game").c_str())));
  EXPECT_EQ(std::string(mpService->GetDataDirectory()), Path("Game/"));
  EXPECT_TRUE(mpService->SetAppDirectory(cJQString(Path("Game/").c_str())));
  EXPECT_EQ(std::string(mpService->GetAppDirectory()), Path("Game/"));
  EXPECT_FALSE(mpService->SetPlugInDirectory(cJQString(Path("nope/").c_str())));
  // The refused plug-in folder left none set, so it is built from the current application folder,
  // now Game, and this name.
  mpService->SetPlugInsFolderName(cJQString("Extras"));
  EXPECT_EQ(std::string(mpService->GetPlugInDirectory()), Path("Game/Extras/"));
}

// With no medium found, each medium folder answers with the program's own.
TEST_F(DirService, MediumFallsBackToTheOwnFolders) {
  EXPECT_FALSE(mpService->LocateMedium());
  EXPECT_STREQ(mpService->GetMediumRoot(), "/");
  EXPECT_EQ(std::string(mpService->GetMediumAppDirectory()), Path("Apps/"));
  EXPECT_EQ(std::string(mpService->GetMediumDataDirectory()), Path("Apps/"));
  EXPECT_EQ(std::string(mpService->GetMediumPlugInDirectory()), Path("Apps/Plugins/"));
}

TEST_F(DirService, MediumInfo) {
  ::mkdir(Path("medium").c_str(), 0755);
  ::mkdir(Path("medium/setup").c_str(), 0755);
  ::mkdir(Path("medium/setup/bin").c_str(), 0755);
  WriteAll(Path("medium/setup/bin/Tool.bin"), "");
  // The search has to run before the root is set by hand, or a later first use could replace it.
  mpService->GetMediumRoot();  // the search for a medium has run
  mpService->SetMediumRoot(Path("medium/").c_str());
  EXPECT_FALSE(mpService->ReadMediumInfo());  // neither the ini nor the search asked for

  mpService->SetSearchMedium(true);
  // The program file lies two folders below the root; the folder that holds it becomes the
  // medium's application folder.
  EXPECT_TRUE(mpService->ReadMediumInfo());  // found by the program's own file name
  EXPECT_EQ(std::string(mpService->GetMediumAppDirectory()), Path("medium/setup/bin/"));

  // The marker is named relative to the medium's root, and the folder it lies in becomes the data
  // folder. Each call looks again, so the answer changes as soon as the file exists.
  mpService->SetMediumMarkerFile(cJQString("setup/marker.txt"));
  EXPECT_FALSE(mpService->ReadMediumInfo());
  WriteAll(Path("medium/setup/marker.txt"), "");
  EXPECT_TRUE(mpService->ReadMediumInfo());
  EXPECT_EQ(std::string(mpService->GetMediumDataDirectory()), Path("medium/setup/"));

  // The label is a further condition: the marker is still there, but it no longer suffices by
  // itself.
  mpService->SetMediumVolumeLabel(cJQString("PRODUCT"));
  EXPECT_FALSE(mpService->ReadMediumInfo());  // no volume labels here

  mpService->SetUseMediumIni(true);
  EXPECT_FALSE(mpService->ReadMediumInfo());  // no "Tolvar.ini", no application name
}
