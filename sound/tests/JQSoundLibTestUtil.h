#pragma once
// The sound library's tests run on the manual sound device: no thread, passes run by hand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/sound/JQSoundBackend.h"
#include "platform/sound/manual/JQManualSound.h"
#include "sound/lib/JQSoundLibInternal.h"

namespace nJQSoundLibTest {

using namespace nJQSound;

class SoundLib : public ::testing::Test {
 protected:
  void SetUp() override {
    JQSoundLibResetForTests();
    nJQDSound::JQForgetSoundBackendChoice();
    ASSERT_TRUE(nJQDSound::JQSelectSoundBackend("manual"));
    nJQDSound::JQManualSoundReset();
    JQSoundLibSetManualPasses(true);
    mBlock.assign(1 << 20, 0);
    SetMemoryBlock(0, mBlock.data(), static_cast<uint32_t>(mBlock.size()));
  }
  void TearDown() override {
    JQSoundLibResetForTests();
    JQSoundLibSetManualPasses(false);
    nJQDSound::JQManualSoundReset();
    nJQDSound::JQForgetSoundBackendChoice();
  }
  void Offer(uint32_t hardware3D, bool reverb) {
    nJQDSound::sJQManualSoundOptions o;
    o.hardware3DBuffers = hardware3D;
    o.reverbPropertySets = reverb;
    nJQDSound::JQManualSoundSetOptions(o);
  }
  // Starts with the output mode and software voice count given.
  void Start(int32_t mode = 1, int32_t softwareVoices = 32, int32_t hardwareVoices = 0) {
    ASSERT_EQ(SelectOutputMode(mode), 0);
    ASSERT_EQ(SetVoiceCount(0, softwareVoices), 0);
    ASSERT_EQ(SetVoiceCount(3, hardwareVoices), 0);
    ASSERT_EQ(StartOutput(0), 0);
    ASSERT_EQ(IsOutputStarted(), 1);
  }
  ChannelHandle Play(int32_t channels, SoundParams sound = {}, PlayParams play = {}, VoiceChainFn chain = nullptr,
                     void* context = nullptr) {
    return StartVoices(sound, play, channels, 22050, 0, -1, chain, context);
  }
  std::vector<uint8_t> mBlock;
};

// Runs each test inside a fresh temporary directory, so files the library writes to the working
// directory (capture logs) land there and are removed afterwards.
class SoundLibInTempDir : public SoundLib {
 protected:
  void SetUp() override {
    SoundLib::SetUp();
    char tmpl[] = "/tmp/jq_sndlog_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    mDir = tmpl;
    mOld = std::filesystem::current_path();
    std::filesystem::current_path(mDir);
  }
  void TearDown() override {
    SoundLib::TearDown();
    std::filesystem::current_path(mOld);
    std::error_code ec;
    std::filesystem::remove_all(mDir, ec);
  }
  std::vector<uint8_t> Read(const std::string& name) {
    std::ifstream f(mDir / name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
  }
  std::filesystem::path mDir, mOld;
};

}  // namespace nJQSoundLibTest
