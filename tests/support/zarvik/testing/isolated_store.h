// A private registry store and data folder for each test.
#pragma once

#include <gtest/gtest.h>

#include "zarvik/platform/registry.h"
#include "zarvik/testing/scratch_dir.h"

namespace zarvik::testing {

class IsolatedStore : public ::testing::Test {
 protected:
  // googletest builds a new fixture object for each test, so registryDir_ is a fresh folder here.
  void SetUp() override { platform::Registry::OverrideDefaultFolder(registryDir_.str()); }
  void TearDown() override { platform::Registry::OverrideDefaultFolder(""); }

  platform::RegKey SettingsKey() {
    return *platform::Registry::Get().CreateKey(platform::Hive::LocalMachine,
                                                "Software\\Zarvik\\Helpora");
  }

  ScratchDir registryDir_;
  ScratchDir dataDir_;
  // Must stay after dataDir_: it reads that path when constructed, and is destroyed first,
  // restoring the variable before the folder is removed.
  ScopedEnv dataEnv_{"ZARVIK_DATA_DIR", dataDir_.str()};
};

}  // namespace zarvik::testing
