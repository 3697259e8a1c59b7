#pragma once
// The configuration-manager tests' base: a framework with the property
// service, and a configuration manager over the test's command line, started
// and stopped by the test's own set-up and tear-down (around its folders).
#include <gtest/gtest.h>

#include "common/config/KVConfigurationManager.h"
#include "framework/core/JQFrameWork.h"
#include "framework/util/JQCommandLine.h"
#include "framework/util/JQPropertyService.h"

namespace commontest {

class ConfigManagerTestBase : public ::testing::Test {
 protected:
  explicit ConfigManagerTestBase(const char* line) : commandLine(line) {}

  // Registers the property service, makes the framework current and starts
  // the manager.
  void StartManager() {
    service = new cJQPropertyService();
    service->AddRef();
    ASSERT_TRUE(framework.RegisterService(service));
    JQSetFrameWork(&framework);
    manager = static_cast<cKVConfigurationManager*>(static_cast<cIKVConfigurationManager*>(KVNewConfigurationManager()));
    manager->AddRef();
    manager->UseCommandLine(&commandLine);
    ASSERT_TRUE(manager->Init());
  }
  void StopManager() {
    manager->Release();
    JQSetFrameWork(nullptr);
    framework.UnregisterService(service);
    service->Release();
  }

  cJQFrameWork framework;
  cJQPropertyService* service = nullptr;
  cJQCommandLine commandLine;
  cKVConfigurationManager* manager = nullptr;
};

}  // namespace commontest
