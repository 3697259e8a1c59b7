#pragma once
// A test fixture with the 2D service started in a framework of its own, the
// test's context factory registered with it first (ahead of the software
// one).
#include <gtest/gtest.h>

#include "draw2d/JQDraw2DService.h"
#include "framework/core/JQFrameWork.h"

namespace d2test {

template <class Factory>
class PaintServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mService = new cJQDraw2DService();
    mService->AddRef();
    mService->RegisterContextFactory(&mFactory);
    ASSERT_TRUE(mFrameWork.RegisterService(mService));
    JQSetFrameWork(&mFrameWork);
    mService->Start();
  }
  void TearDown() override {
    mService->Stop();
    JQSetFrameWork(nullptr);
    mFrameWork.UnregisterService(mService);
    mService->Release();
  }
  cJQFrameWork mFrameWork;
  cJQDraw2DService* mService = nullptr;
  Factory mFactory;
};

}  // namespace d2test
