// The network manager: WinSock start and stop, sockets by kind, the autodial
// value in a registry file of the test's own, the local address (through the
// platform's name-lookup double), and the missing remote-access library.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "net/http/WKNetManager.h"
#include "platform/net/JQWinSock.h"
#include "platform/win/JQWinRegistry.h"

using namespace nJQWin;

namespace {

// Binary mode keeps the bytes unaltered, so two snapshots of the registry file can be compared
// exactly. A file that cannot be opened gives an empty string.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Ignores the name it is asked for and reports success with 0. The address is stored as inet_addr
// gives it, in network byte order.
int AnswerTenDotOne(const char*, std::uint32_t* address) {
  *address = inet_addr("10.0.0.1");
  return 0;
}

// Gives each test its own folder, registry file and started manager, so values written by one test
// cannot show up in another.
class NetManager : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the six X characters in place with the name it
    // made.
    char folder[] = "/tmp/netmgr-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    mFolder = folder;
    mFile = mFolder + "/registry.txt";
    JQSetRegistryFile(mFile.c_str());
    mManager = new cWKNetManager;
    // The fixture's own reference, given back by the Release in TearDown.
    mManager->AddRef();
    ASSERT_TRUE(mManager->Startup());
  }
  void TearDown() override {
    mManager->Release();
    JQSetSocketCallsForTest(nullptr);
    JQSetRegistryFile(nullptr);
    // The file has to go before the folder, since rmdir removes only an empty one.
    std::remove(mFile.c_str());
    ::rmdir(mFolder.c_str());
  }
  // Makes the key with "EnableAutodial" of 4 bytes.
  void WriteAutodial(uint32 value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kWKInternetSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    // Only the low byte of value is kept, followed by three zeros: 1 is stored as 01 00 00 00, and
    // 256 would be stored as 0.
    const BYTE data[4] = {BYTE(value), 0, 0, 0};
    ASSERT_EQ(RegSetValueExA(key, kWKAutodialValue, 0, REG_BINARY, data, 4), ERROR_SUCCESS);
    RegCloseKey(key);
  }

  std::string mFolder, mFile;
  cWKNetManager* mManager = nullptr;
};

TEST_F(NetManager, ServiceStartSocketsAndInterfaces) {
  EXPECT_EQ(mManager->GetServiceId(), kNetSettingsService);
  EXPECT_EQ(mManager->GetPriority(), 0);
  EXPECT_EQ(mManager->GetVersionMajor(), 2);
  EXPECT_EQ(mManager->GetVersionMinor(), 0);
  EXPECT_TRUE(mManager->Startup());  // already started
  for (uint32 iid : {kIIDWKNetManager, kIIDWKNetManagerAlt}) {
    void* out = nullptr;
    ASSERT_TRUE(mManager->QueryInterface(iid, &out));
    // The cast comes before the comparison with a void pointer, because a base class part may lie
    // at another address than the whole object.
    EXPECT_EQ(out, static_cast<cIWKNetManager*>(mManager));
    // Balances the reference that the successful query handed out; without it the manager would
    // outlive TearDown.
    static_cast<cIWKNetManager*>(out)->Release();
  }
  cWKSocket* stream = mManager->CreateSocket(kWKSocketKindStream);
  ASSERT_NE(stream, nullptr);
  void* streamInterface = nullptr;
  EXPECT_TRUE(stream->QueryInterface(kIIDJQStreamSocket, &streamInterface));
  static_cast<cIJQStreamSocket*>(streamInterface)->Release();
  EXPECT_TRUE(stream->Create());
  stream->Release();
  cWKSocket* datagram = mManager->CreateSocket(kWKSocketKindDatagram);
  ASSERT_NE(datagram, nullptr);
  void* unused = nullptr;
  EXPECT_FALSE(datagram->QueryInterface(kIIDJQStreamSocket, &unused));
  EXPECT_TRUE(datagram->QueryInterface(kIIDJQDatagramSocket, &unused));
  static_cast<cIJQDatagramSocket*>(unused)->Release();
  datagram->Release();
  // A kind that is neither stream nor datagram gives null rather than a default socket.
  EXPECT_EQ(mManager->CreateSocket(3), nullptr);
  cJQString name;
  EXPECT_TRUE(mManager->GetHostName(name));
  EXPECT_FALSE(name.IsEmpty());
  // Start and stop as a service.
  EXPECT_TRUE(mManager->Stop());
  EXPECT_FALSE(mManager->IsStarted());
  EXPECT_TRUE(mManager->Cleanup());  // nothing left to end
  // A stopped manager can be started again, and TearDown then releases it in the started state.
  EXPECT_TRUE(mManager->Start());
}

TEST_F(NetManager, AutodialWritesNothingWhenItMatches) {
  EXPECT_FALSE(mManager->GetAutodial());  // no key
  // Setting fails while the key is missing, even for the value that reading already reports.
  EXPECT_FALSE(mManager->SetAutodial(false));
  WriteAutodial(0);
  const std::string before = ReadWhole(mFile);
  struct stat st1{}, st2{};
  ASSERT_EQ(::stat(mFile.c_str(), &st1), 0);
  // The stored 0 already means false, so the call succeeds without touching the file.
  EXPECT_TRUE(mManager->SetAutodial(false));
  ASSERT_EQ(::stat(mFile.c_str(), &st2), 0);
  EXPECT_EQ(ReadWhole(mFile), before);
  EXPECT_EQ(st1.st_ino, st2.st_ino);  // not even rewritten
  EXPECT_EQ(st1.st_mtim.tv_nsec, st2.st_mtim.tv_nsec);
  EXPECT_TRUE(mManager->SetAutodial(true));
  EXPECT_TRUE(mManager->GetAutodial());
}

// The value starts as 1 because the probe switches autodial off and then restores it; starting
// from 0, a missing restore would go unnoticed.
TEST_F(NetManager, NetworkProbeLeavesAutodialAsFound) {
  WriteAutodial(1);
  // RAS-only (the default) without the remote-access library: no address.
  char text[16] = "x";
  EXPECT_TRUE(mManager->GetRasOnly());
  EXPECT_FALSE(mManager->GetLocalAddressText(text));
  // The buffer held "x" before the call, so this shows that a failed look-up empties it. Its 16
  // bytes fit the longest dotted address, 15 characters and the terminator.
  EXPECT_STREQ(text, "");
  EXPECT_FALSE(mManager->IsNetworkAvailable());
  EXPECT_TRUE(mManager->GetAutodial());
  // From the host name when RAS-only is cleared.
  sJQSocketCalls calls{nullptr, nullptr, AnswerTenDotOne};
  JQSetSocketCallsForTest(&calls);
  mManager->SetRasOnly(false);
  cJQString address;
  EXPECT_TRUE(mManager->GetLocalAddress(address));
  EXPECT_STREQ(address.ToChar(), "10.0.0.1");
  EXPECT_TRUE(mManager->IsNetworkAvailable());
  EXPECT_TRUE(mManager->GetAutodial());
}

// The host name's look-up answers the address in gHostAnswer.
std::uint32_t gHostAnswer = 0;
// A plain function pointer carries no state, so the answer passes through a global that the loop
// sets before each case.
int AnswerHostAddress(const char*, std::uint32_t* address) {
  *address = gHostAnswer;
  return 0;
}

TEST_F(NetManager, LocalAddressFromTheHostNameLookUp) {
  sJQSocketCalls calls{nullptr, nullptr, AnswerHostAddress};
  JQSetSocketCallsForTest(&calls);
  mManager->SetRasOnly(false);
  struct {
    const char* answer;
    bool found;
    const char* text;
    bool available;
  } cases[] = {
      {"192.168.1.20", true, "192.168.1.20", true},
      {"127.0.1.1", true, "127.0.1.1", false},  // loopback only
      {"0.0.0.1", true, "0.0.0.1", false},
      // A hosts file that blocks the name answers 0.0.0.0: no address.
      {"0.0.0.0", false, "", false},
  };
  for (const auto& c : cases) {
    gHostAnswer = inet_addr(c.answer);
    char text[16] = "x";
    EXPECT_EQ(mManager->GetLocalAddressText(text), c.found) << c.answer;
    EXPECT_STREQ(text, c.text) << c.answer;
    cJQString address("x");
    EXPECT_EQ(mManager->GetLocalAddress(address), c.found) << c.answer;
    EXPECT_STREQ(address.ToChar(), c.text) << c.answer;
    EXPECT_EQ(mManager->IsNetworkAvailable(), c.available) << c.answer;
  }
}

// Counts references but never deletes itself at zero, so it can live on the stack of a test.
class cDialRecorder : public cIJQMessageListener {
 public:
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return ++mnRefs; }
  uint32 Release() override { return --mnRefs; }
  bool DoMessage(cIJQMessage*) override { return ++mnMessages, true; }
  uint32 mnRefs = 0, mnMessages = 0;
};

TEST_F(NetManager, DialUpOperationsFailWithoutTheLibrary) {
  cDialRecorder listener;
  EXPECT_FALSE(mManager->Dial(&listener, "Entry", "user", "password"));
  EXPECT_FALSE(mManager->IsDialing());
  EXPECT_FALSE(mManager->EndDial(true));
  EXPECT_FALSE(mManager->HangUp());
  EXPECT_FALSE(mManager->HangUpPppConnection());
  char user[257] = "u", password[257] = "p";
  EXPECT_FALSE(mManager->GetEntryDialParams("Entry", user, password));
  char slots[2][kWKDialEntryNameLength] = {"old", "old"};
  // Passes in the number of slots the array has.
  uint32 count = 2;
  EXPECT_FALSE(mManager->EnumEntries(slots, &count));
  // Both slots began as "old", so an empty first character proves that the failed call cleared
  // them.
  EXPECT_EQ(slots[0][0], 0);
  EXPECT_EQ(slots[1][0], 0);
  EXPECT_EQ(listener.mnMessages, 0u);
  // No reference may remain, as the listener is destroyed when the test returns while the manager
  // lives on until TearDown.
  EXPECT_EQ(listener.mnRefs, 0u);
}

}  // namespace
