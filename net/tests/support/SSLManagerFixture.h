#pragma once
// A test fixture holding a started SSL manager that trusts the test's own
// certificate authority (made in a temporary folder by sTestPKI), with the
// socket layer started around it.
#include <gtest/gtest.h>

#include "net/http/WKNetSSLManager.h"
#include "net/tests/support/TLSTestServer.h"

namespace nTLSTest {

class cSSLManagerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(nJQWin::WSAStartup(0x0002, &mData), 0);
    mManager = new cWKNetSSLManager;
    mManager->AddRef();
    ASSERT_TRUE(mManager->SetRootCertificateFile(mPKI.caPath.c_str()));
    ASSERT_TRUE(mManager->Init());
  }
  void TearDown() override {
    mManager->Release();
    nJQWin::WSACleanup();
  }

  sJQWSAData mData{};
  sTestPKI mPKI;
  cWKNetSSLManager* mManager = nullptr;
};

}  // namespace nTLSTest
