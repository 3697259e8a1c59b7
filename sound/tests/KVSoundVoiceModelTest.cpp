// The lives of the sound system service and its voices against a model: seeded sequences of
// voices made, played, looped, paused, resumed, stopped, played again from their own stop
// notification and let go while playing; 3D voices with the listener moving; volume, pan and
// rate at and beyond their limits; the service stopped and started again with voices held;
// each checked, after every step, against what the model says the channel must have (level,
// direction, pitch), whether the voice plays, and how many stop notices it sent. Also the
// hand-overs the sequences cannot reach by themselves, or reach only now and then: a stop
// listener let go on another thread while its notice runs, a voice played again from its
// notice while the service stops, a 3D voice faded at its distance and recomputed during and
// after the fade, a streamed sound asked to loop after its last read.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sound/tests/KVVoiceTestSupport.h"

namespace nKVVoiceModelTest {

using nKVVoiceTest::Bytes;
using nKVVoiceTest::Flat16;
using nKVVoiceTest::Reader;
using nKVVoiceTest::Wave;

// Counts the stop notices; plays the voice again from a notice while `replays` lasts.
class cNoticeCounter final : public nAudioTest::cCounted<cIKVSoundVoiceStopListener> {
 public:
  bool QueryInterface(uint32, void**) override { return false; }
  void OnVoiceStopped(cIKVSoundVoice* voice) override {
    ++stops;
    if (replays > 0) {
      --replays;
      replayed = voice->Play(replayVolume, false, 0);
      if (replayed) ++replaysDone;
    }
  }
  int stops = 0;
  int replays = 0;
  int replaysDone = 0;
  sint32 replayVolume = 1024;
  bool replayed = false;
};

class SoundVoiceLives : public nKVVoiceTest::SoundVoices {
 protected:
  nJQSound::VoiceRecord& Leader(cKVSoundVoice* v) { return nJQSound::Lib().voices[v->Channel() & 0xFF]; }
  sint32 ChannelLevel(cKVSoundVoice* v) { return sint32(std::lround(Leader(v).fadeLevel * 127.0f)); }
};

// ---- Hand-overs -------------------------------------------------------------------------------

// A listener that its owner lets go of while the voice's notice to it runs on another thread
// (the tick that found the end): the notice keeps the listener until it has returned.
TEST_F(SoundVoiceLives, AListenerLetGoWhileItsNoticeRunsLivesUntilTheNoticeReturns) {
  struct sHandOver {
    std::mutex lock;
    std::condition_variable changed;
    bool inNotice = false, letGo = false;
  } hand;
  class cBlockingListener final : public nAudioTest::cCounted<cIKVSoundVoiceStopListener> {
   public:
    explicit cBlockingListener(sHandOver* h) : hand(h) {}
    bool QueryInterface(uint32, void**) override { return false; }
    void OnVoiceStopped(cIKVSoundVoice*) override {
      // Only locals after the wait: with the fault this object is gone by then.
      sHandOver* h = hand;
      bool* freed = mpFreed;
      bool* freedInNotice = freedDuringNotice;
      std::unique_lock<std::mutex> hold(h->lock);
      h->inNotice = true;
      h->changed.notify_all();
      h->changed.wait(hold, [h] { return h->letGo; });
      *freedInNotice = *freed;
    }
    sHandOver* hand;
    bool* freedDuringNotice = nullptr;
  };

  ASSERT_TRUE(StartSystem());
  bool freed = false, freedDuringNotice = false;
  cJQRefPtr<cKVSoundVoice> v = VoiceOn(Wave(1, 16, 22050, Flat16(882, 3000)));
  {
    auto* listener = new cBlockingListener(&hand);
    listener->mpFreed = &freed;
    listener->freedDuringNotice = &freedDuringNotice;
    cJQRefPtr<cBlockingListener> hold(listener);
    v->SetListener(listener);
  }  // the voice holds the only reference now
  ASSERT_TRUE(v->Play(1024, false, 0));
  std::thread ticker([&] { Step(40); });  // the voice ends in one of these ticks
  {
    std::unique_lock<std::mutex> hold(hand.lock);
    hand.changed.wait(hold, [&] { return hand.inNotice; });
  }
  v->SetListener(nullptr);
  {
    std::lock_guard<std::mutex> hold(hand.lock);
    hand.letGo = true;
  }
  hand.changed.notify_all();
  ticker.join();
  EXPECT_FALSE(freedDuringNotice);
  EXPECT_TRUE(freed);  // and gone once the notice returned
  EXPECT_FALSE(v->IsPlaying());
}

// A voice played again from its stop notice while the service stops: the service ends it as
// well, so no voice plays on a library that is gone, and none keeps a stream slot or a
// channel that the restarted library hands to another voice.
TEST_F(SoundVoiceLives, AVoicePlayedAgainFromItsNoticeWhileTheServiceStopsEndsToo) {
  ASSERT_TRUE(StartSystem());
  cJQRefPtr<cKVSoundVoice> v = VoiceOn(Wave(1, 16, 22050, Flat16(44100, 3000)));
  cJQRefPtr<cNoticeCounter> listener(new cNoticeCounter());
  listener->replays = 1;
  v->SetListener(listener.get());
  ASSERT_TRUE(v->Play(1024, true, 0));
  Step(4);
  ASSERT_TRUE(system->Stop());
  EXPECT_EQ(listener->stops, 1);
  EXPECT_EQ(listener->replaysDone, 0);  // refused: the output is closing
  EXPECT_LT(v->Channel(), 0);
  EXPECT_EQ(service->FastCount(), 0u);

  // Started again: a new voice plays on, whatever the old one does.
  ASSERT_TRUE(system->Start());
  cJQRefPtr<cKVSoundVoice> next = VoiceOn(Wave(1, 16, 22050, Flat16(44100, 3000)));
  ASSERT_TRUE(next->Play(1024, true, 0));
  v->StopNow();
  v->Shutdown();
  Step(6);
  EXPECT_TRUE(next->IsPlaying());
  // And the old voice plays again on the restarted service, its notice once more at its stop.
  ASSERT_TRUE(v->Init());
  cIKVSoundStream* stream = Reader(Wave(1, 16, 22050, Flat16(4410, 3000)));
  v->SetSource(stream, 2);
  stream->Release();
  ASSERT_TRUE(v->Play(1024, false, 0));
  Step(30);
  EXPECT_FALSE(v->IsPlaying());
  EXPECT_EQ(listener->stops, 2);
  EXPECT_TRUE(next->IsPlaying());
  next->StopNow();
  v->SetListener(nullptr);
}

// A 3D voice fades to its target at its distance, and a recompute (the listener moved) during
// or after the fade keeps the target: the fade's target is the stored volume once the fade
// has begun, and the recompute applies the stored volume.
TEST_F(SoundVoiceLives, AThreeDVoiceFadesAtItsDistanceAndKeepsItsFadedLevel) {
  ASSERT_TRUE(StartSystem());
  cIKVSoundListener* ears = system;
  const struct {
    sint32 target;
    float y;      // the voice's place ahead of the listener
    float gain;   // its attenuation there (minimum distance 1)
  } kCases[] = {{0, 0.5f, 1}, {1024, 0.5f, 1}, {256, 0.5f, 1}, {1024, 2, 0.5f}, {256, 4, 0.25f}};
  for (const auto& c : kCases) {
    for (bool moveHalfWay : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.target << " at " << c.y << (moveHalfWay ? ", moved half way" : ""));
      cJQRefPtr<cKVSoundVoice> v = VoiceOn(Wave(1, 16, 22050, Flat16(44100, 3000)), true);
      auto* v3 = static_cast<cKVSound3DVoice*>(v.get());
      v3->SetMinDistance(1);
      v3->SetMaxDistance(100);
      v3->SetPosition(0, c.y, 0);
      const sint32 start = 1024 - c.target;
      const auto level = [&](sint32 volume) { return sint32(volume * c.gain) * 127 / 1024; };
      ASSERT_TRUE(v->Play(start, true, 0));
      Step(2);  // the first tick recomputes it (its place was set before the play)
      ASSERT_TRUE(v->FadeVolume(start, c.target, 200, 0));
      Step(10);  // half way
      if (moveHalfWay) ears->SetPosition(0.1f, 0, 0);
      Step(2);
      const sint32 half = ChannelLevel(v.get());
      EXPECT_GE(half, std::min(level(start), level(c.target)));
      EXPECT_LE(half, std::max(level(start), level(c.target)));
      Step(20);  // past the fade's end
      EXPECT_EQ(ChannelLevel(v.get()), level(c.target));
      ears->SetPosition(0.2f, 0, 0);
      Step(2);
      EXPECT_EQ(ChannelLevel(v.get()), level(c.target));
      // A volume set after the fade is the voice's volume again.
      v->SetVolume(512);
      ears->SetPosition(0.3f, 0, 0);
      Step(2);
      EXPECT_EQ(ChannelLevel(v.get()), level(512));
      v->StopNow();
      ears->SetPosition(0, 0, 0);
      Step(2);
    }
  }
}

// A streamed sound asked to loop while it plays, after it has read its last chunk (it reads
// far ahead of the play): it loops on from its start.
TEST_F(SoundVoiceLives, AStreamedSoundAskedToLoopWhilePlayingLoops) {
  ASSERT_TRUE(StartSystem());
  cJQRefPtr<cKVSoundVoice> v = VoiceOn(Wave(1, 16, 22050, Flat16(80000, 3000)));  // 0.9 s
  ASSERT_TRUE(v->Play(1024, false, 0));
  Step(20);
  ASSERT_TRUE(v->AtEndOfData());
  ASSERT_TRUE(v->Play(1024, true, 0));
  Step(300);  // three times its length
  EXPECT_TRUE(v->IsPlaying());
  v->StopNow();
}

// ---- Seeded lives ----------------------------------------------------------------------------

// What the model knows of one voice. `playing` is the voice's own flag, exact between steps:
// it is cleared only by a stop, and every stop sends a notice. Where a sound ends (or a fade
// stops it) is known to within a few steps only: `lo`/`hi` bound the source frames still to
// play, and the voice must not end while `lo` holds more than a few steps of sound, and must
// have ended a few steps after `hi` ran out.
struct sLife {
  const char* name = "";
  cJQRefPtr<cKVSoundVoice> voice;  // null once let go
  cJQRefPtr<cNoticeCounter> ears;
  bool threeD = false, streamed = false, stereo = false;
  uint32 formatRate = 0;
  double totalFrames = 0, passFrames = 0;  // passFrames: a looping pass as queued
  bool playing = false, prepared = false, loop = false, paused = false, orphan = false, gone = false;
  sint32 volume = 0, pan = 0, rate = 0;
  double lo = 0, hi = 0;
  int overSteps = 0;      // unpaused steps since `hi` ran out
  int deadRounds = 0;     // rounds with the flag set and the channel stopped
  int stops = 0;          // notices the model expects
  bool replayArmed = false;  // the listener plays the voice again at its next notice
  sint32 replayVolume = 0;
  // A fade: the channel level between `fadeFrom` and `fadeTo` for `fadeTicks` more blocks.
  bool fading = false, stopWhenFaded = false;
  int fadeTicks = 0;
  // A fade that stops the voice: the values of fadeTicks between which the level passes 0.
  int stopEarliest = 0, stopLatest = 0;
  sint32 fadeFrom = 0, fadeTo = 0;
  sint32 level = 0;       // the channel level (0..127) when not fading
  bool dirFromPan = true, changed3D = false;
  float pos[3] = {0, 0, 0};
};

struct sEars {
  float pos[3] = {0, 0, 0};
  bool facingX = false;  // forward (1, 0, 0) instead of (0, 1, 0); up is (0, 0, 1)
  bool moved = false;    // a change the next tick's rebuild takes to the ticked voices
};

// The listener-space vector of a position (forward and up are unit and at right angles:
// the coordinates are the dot products with right, forward and up).
void ListenerSpace(const sEars& ears, const float p[3], double t[3]) {
  const double v[3] = {double(p[0]) - ears.pos[0], double(p[1]) - ears.pos[1], double(p[2]) - ears.pos[2]};
  if (ears.facingX) {  // right = forward x up = (0, -1, 0)
    t[0] = -v[1], t[1] = v[0], t[2] = v[2];
  } else {  // right = (1, 0, 0)
    t[0] = v[0], t[1] = v[1], t[2] = v[2];
  }
}

// Distance gain with minimum 1, maximum 100 and rolloff 1 on every axis.
double ModelAttenuation(const sEars& ears, const float p[3]) {
  double t[3];
  ListenerSpace(ears, p, t);
  double g = 1;
  for (double d : t) {
    d = std::fabs(d);
    g *= d < 1 ? 1.0 : d > 100 ? 0.0 : 1.0 / d;
  }
  return g;
}

void ModelDirection(const sEars& ears, const float p[3], uint16_t* azimuth, sint32* elevation) {
  constexpr double kPi = 3.14159265358979323846;
  double t[3];
  ListenerSpace(ears, p, t);
  double angle = std::atan2(t[1], t[0]) - kPi / 2;
  if (angle < 0) angle += 2 * kPi;
  *azimuth = uint16_t(int16_t(sint32((2 * kPi - angle) * 10430.378)));
  const double length = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
  *elevation = std::clamp<sint32>(sint32(std::asin(t[2] / length) * 5215.189), -0x4000, 0x3FFF);
}

class SoundVoiceSeededLives : public SoundVoiceLives {
 protected:
  static constexpr int kMarginSteps = 2;   // a sound may end this early (in steps of sound)
  static constexpr int kLateSteps = 4;     // and must have ended this many steps late

  sint32 Level127(const sLife& l, sint32 volume) {
    const double att = l.threeD ? ModelAttenuation(earsModel, l.pos) : 1.0;
    return std::clamp<sint32>(sint32(volume * att), 0, 1024) * 127 / 1024;
  }
  static sint32 Pitch(const sLife& l) {
    const sint32 hz = std::clamp<sint32>(l.rate, 1000, 100000);
    return std::clamp<sint32>(sint32(sint64(hz) * 4096 / l.formatRate), 0, 0xFFFF);
  }
  static double FramesPerStep(const sLife& l) { return l.paused ? 0.0 : l.formatRate / 100.0 * Pitch(l) / 4096.0; }

  void Make(sLife& l) {
    l.voice = VoiceOn(image[&l - lives], l.threeD);
    l.ears = cJQRefPtr<cNoticeCounter>(new cNoticeCounter());
    l.voice->SetListener(l.ears.get());
    l.playing = l.prepared = l.loop = l.paused = l.orphan = l.gone = l.fading = l.stopWhenFaded = false;
    l.volume = l.pan = 0;
    l.rate = 0;
    l.stops = 0;
    l.replayArmed = false;
    l.dirFromPan = true;
    l.changed3D = false;
    if (l.threeD) {
      auto* v3 = static_cast<cKVSound3DVoice*>(l.voice.get());
      v3->SetMinDistance(1);
      v3->SetMaxDistance(100);
      v3->SetPosition(l.pos[0], l.pos[1], l.pos[2]);
      l.changed3D = true;
    }
  }

  // A fresh play (Play on a stopped voice, or a replay from the notice).
  void Begin(sLife& l, sint32 volume, bool loop) {
    Prepared(l);
    l.playing = true;
    l.volume = volume;
    l.loop = loop;
    l.lo = l.hi = l.totalFrames;
    l.overSteps = l.deadRounds = 0;
    l.fading = l.stopWhenFaded = false;
    l.level = Level127(l, volume);
    l.dirFromPan = true;
  }

  // Prepare reads the format and sets the rate from it.
  static void Prepared(sLife& l) {
    if (!l.prepared) l.rate = sint32(l.formatRate);
    l.prepared = true;
  }

  // A stop: the notice, and the replay it may make.
  void Stopped(sLife& l, bool serviceStopping) {
    l.playing = false;
    if (l.streamed) l.prepared = false;  // a streamed voice closes its stream
    l.fading = l.stopWhenFaded = false;
    ++l.stops;
    if (l.replayArmed) {
      l.replayArmed = false;  // spent, even when refused while the service stops
      if (!serviceStopping) {
        Begin(l, l.replayVolume, false);
        return;
      }
    }
    if (l.orphan) l.gone = true;
  }

  void Loop(sLife& l, bool loop) {
    if (l.playing && l.loop && !loop) {
      // Ends with what is queued: the pass playing and the next ones read.
      l.lo = 0;
      l.hi = l.streamed ? l.totalFrames + 25 * 8192.0 : 3 * l.passFrames;
      l.overSteps = 0;
    }
    l.loop = loop;
  }

  void Apply(sLife& l, sint32 volume) {
    l.volume = volume;
    if (l.playing && !l.stopWhenFaded) {
      l.level = Level127(l, volume);
      l.fading = false;
    }
  }

  // One op on voice `l`, its expected result checked.
  void Op(std::mt19937& rng, sLife& l, int op, std::string& log) {
    auto pick = [&](std::initializer_list<sint32> from) { return *(from.begin() + rng() % from.size()); };
    cKVSoundVoice* v = l.voice.get();
    char line[160];
    switch (op) {
      case 0: {
        const sint32 volume = pick({-50, 0, 8, 9, 300, 512, 1023, 1024, 1025, 100000});
        const bool loop = rng() % 2;
        const sint32 mode = pick({0, 0, 1, 2});
        std::snprintf(line, sizeof line, "%s Play(%d, %d, %d)", l.name, volume, loop, mode);
        log += line;
        if (mode == 1 && l.playing) Stopped(l, false);
        const bool wasPlaying = l.playing;
        EXPECT_TRUE(v->Play(volume, loop, mode));
        if (wasPlaying) {
          Apply(l, volume);
          Loop(l, loop);
        } else {
          Begin(l, volume, loop);
        }
        break;
      }
      case 1:
        log += std::string(l.name) + " Stop";
        EXPECT_TRUE(v->Stop());
        if (l.playing) Stopped(l, false);
        break;
      case 2:
        log += std::string(l.name) + " Pause";
        EXPECT_TRUE(v->Pause());
        l.paused = true;
        break;
      case 3:
        log += std::string(l.name) + " Resume";
        EXPECT_EQ(v->Resume(), l.paused);
        l.paused = false;
        break;
      case 4: {
        const sint32 volume = pick({-1, 0, 9, 100, 700, 1024, 1025, 4096});
        std::snprintf(line, sizeof line, "%s SetVolume(%d)", l.name, volume);
        log += line;
        v->SetVolume(volume);
        Apply(l, volume);
        break;
      }
      case 5: {
        const sint32 pan = pick({-100, 0, 1, 256, 511, 512, 513, 1024, 1025, 5000});
        std::snprintf(line, sizeof line, "%s SetPan(%d)", l.name, pan);
        log += line;
        v->SetPan(pan);
        l.pan = pan;
        if (l.playing) l.dirFromPan = true;
        break;
      }
      case 6: {
        const sint32 hz = pick({-5, 0, 999, 1000, 1001, 11025, 22050, 44100, 99999, 100000, 100001, 1000000});
        std::snprintf(line, sizeof line, "%s SetRate(%d)", l.name, hz);
        log += line;
        v->SetRate(hz);
        l.rate = hz;
        break;
      }
      case 7: {
        const sint32 start = pick({0, 512, 1024}), target = pick({0, 256, 1024, -1}), ms = pick({0, 50, 200});
        std::snprintf(line, sizeof line, "%s FadeVolume(%d, %d, %d)", l.name, start, target, ms);
        log += line;
        EXPECT_TRUE(v->FadeVolume(start, target, ms, 0));
        if (!l.playing) break;
        const bool wasStopping = l.stopWhenFaded;
        Apply(l, start);
        const sint32 from = l.level;
        if (target == -1) l.stopWhenFaded = true;
        if (!l.stopWhenFaded) {
          // The fade's target is the voice's volume from now on, for a 3D voice at its
          // distance like any other volume.
          l.fading = true;
          l.fadeFrom = from;
          l.fadeTo = Level127(l, target);
          l.volume = target;
        }
        l.fadeTicks = std::max(1, ms / 10);
        // Fading to just below 0, the level passes 0 at this share of the fade (a level not
        // known, in a fade that was stopping the voice already, passes it at any time).
        l.stopEarliest = l.stopLatest = l.fadeTicks - int(l.fadeTicks * (from / 127.0) / (from / 127.0 + 1 / 127.0));
        if (wasStopping) l.stopEarliest = l.fadeTicks, l.stopLatest = 0;
        break;
      }
      case 8:
        log += std::string(l.name) + " replay armed";
        l.ears->replays = 1;
        l.ears->replayVolume = l.replayVolume = pick({0, 512, 1024});
        l.replayArmed = true;
        break;
      case 9:
        log += std::string(l.name) + " let go";
        if (l.playing) {
          // Another life takes the place; this one plays on by itself.
          orphans.push_back(l);
          orphans.back().voice = nullptr;
          orphans.back().orphan = true;
        }
        l.voice = nullptr;
        Make(l);
        break;
      case 10: {
        const float* p = voicePlaces[rng() % std::size(voicePlaces)];
        std::snprintf(line, sizeof line, "%s SetPosition(%g, %g, %g)", l.name, p[0], p[1], p[2]);
        log += line;
        if (!l.threeD) break;
        static_cast<cKVSound3DVoice*>(v)->SetPosition(p[0], p[1], p[2]);
        std::copy(p, p + 3, l.pos);
        l.changed3D = true;
        break;
      }
    }
  }

  static sint32 Clamp1024(sint32 v) { return std::clamp<sint32>(v, 0, 1024); }

  // Advances one model step for a voice (before the fixture's step is checked).
  void Advance(sLife& l) {
    if (!l.playing) return;
    if (!l.loop) {
      const double n = FramesPerStep(l);
      l.lo -= n;
      l.hi -= n;
      if (l.hi < 0 && n > 0) ++l.overSteps;
    }
    if (l.fading || l.stopWhenFaded) --l.fadeTicks;
    if (l.fading && l.fadeTicks <= 0) {
      l.fading = false;
      l.level = l.fadeTo;
    }
  }
  bool MayEnd(const sLife& l) {
    if (l.stopWhenFaded && l.fadeTicks <= l.stopEarliest + 1) return true;
    return !l.loop && l.lo <= kMarginSteps * std::max(FramesPerStep(l), 1.0);
  }
  bool MustHaveEnded(const sLife& l) {
    if (l.stopWhenFaded && l.fadeTicks <= l.stopLatest - kLateSteps) return true;
    return !l.loop && l.overSteps >= kLateSteps;
  }

  // After a tick: the notices against the model, then the channel of every voice still held.
  void Check(sLife& l, bool ticked) {
    SCOPED_TRACE(l.name);
    if (l.gone) return;
    const int seen = l.ears->stops;
    bool endedNow = false;
    if (seen == l.stops + 1 && l.playing && MayEnd(l)) {
      Stopped(l, false);  // it ended by itself
      endedNow = true;
    }
    ASSERT_EQ(seen, l.stops) << (l.playing ? (MayEnd(l) ? "" : "ended early") : "a notice of a stopped voice");
    if (l.playing) {
      ASSERT_FALSE(MustHaveEnded(l)) << "never ended";
    }
    if (ticked && l.threeD && !l.playing && endedNow) l.changed3D = false;  // its last tick took it
    if (ticked && l.playing && l.threeD) {
      // The rebuild after a listener change, or the voice's own tick after a change of its
      // place, recomputes it: direction and distance from the listener. The rebuild comes
      // first in the tick (the service is ticked before its voices): a voice that ended in
      // this tick and was played again from its notice has its new play's direction.
      if ((earsModel.moved && !endedNow) || l.changed3D) {
        l.dirFromPan = false;
        l.changed3D = false;
        if (!l.stopWhenFaded) {
          l.level = Level127(l, l.volume);
          l.fading = false;
        }
      }
    }
    if (l.orphan) return;
    cKVSoundVoice* v = l.voice.get();
    if (!l.playing) {
      EXPECT_FALSE(v->IsPlaying());
      EXPECT_LT(v->Channel(), 0);
      return;
    }
    bool alive = false;
    {
      nJQSound::LockMixer();
      alive = nJQSound::IsChannelStopped(v->Channel()) == 0;
      nJQSound::UnlockMixer();
    }
    // A voice whose channel has stopped ends at its next tick: never held on to.
    l.deadRounds = alive ? 0 : l.deadRounds + 1;
    ASSERT_LT(l.deadRounds, 3) << "playing on a stopped channel";
    if (!MayEnd(l)) {
      ASSERT_TRUE(alive);
    }
    if (!alive) return;
    EXPECT_TRUE(v->IsPlaying());
    const nJQSound::VoiceRecord& r = Leader(v);
    const sint32 level = ChannelLevel(v);
    if (l.stopWhenFaded) {
      EXPECT_LE(level, 127);
    } else if (l.fading) {
      EXPECT_GE(level, std::min(l.fadeFrom, l.fadeTo) - 1);
      EXPECT_LE(level, std::max(l.fadeFrom, l.fadeTo) + 1);
    } else {
      EXPECT_NEAR(level, l.level, l.threeD ? 1 : 0) << "volume " << l.volume;
      EXPECT_NEAR(v->GetVolume(), level * 1024 / 127, 0);
    }
    EXPECT_EQ(r.pitchMultiplier, l.paused ? 0 : Pitch(l)) << "rate " << l.rate;
    uint16_t azimuth = uint16_t(Pan(l.pan));
    sint32 elevation = 0;
    if (l.stereo) azimuth = 0xC000;  // a stereo sound keeps its layout: the pan moves nothing
    else if (l.threeD && !l.dirFromPan) ModelDirection(earsModel, l.pos, &azimuth, &elevation);
    EXPECT_LE(std::abs(int16_t(uint16_t(r.azimuth - azimuth))), 3) << r.azimuth << " for " << azimuth;
    EXPECT_NEAR(r.elevation, elevation, 3);
  }
  static int16_t Pan(sint32 pan) { return int16_t(Clamp1024(pan) * 32768 / 1024 - 0x4000); }

  void Round(bool& failed) {
    Step(1);
    for (sLife& l : lives) Advance(l);
    for (sLife& l : orphans) Advance(l);
    Step(1);  // the tick
    for (sLife& l : lives) Advance(l);
    for (sLife& l : orphans) Advance(l);
    for (sLife& l : lives) Check(l, true);
    for (sLife& l : orphans) Check(l, true);
    earsModel.moved = false;
    const int alive = int(std::count_if(orphans.begin(), orphans.end(), [](const sLife& l) { return !l.gone; }));
    EXPECT_EQ(cKVSoundVoice::LiveVoiceCount(), baseVoices + int(std::size(lives)) + alive);
    failed = HasFailure();
  }

  sLife lives[4];
  std::vector<sLife> orphans;
  Bytes image[4];
  sEars earsModel;
  int baseVoices = 0;
  static constexpr float voicePlaces[8][3] = {{0, 5, 0},  {2, 0, 0},   {-3, 4, 0}, {0, 0.5f, 0},
                                              {50, 0, 0}, {0, 150, 0}, {1, 2, 2},  {0, -2, 0}};
  static constexpr float earPlaces[5][3] = {{0, 0, 0}, {3, 0, 0}, {0, -4, 0}, {10, 10, 0}, {0, 0, 2}};
};

TEST_F(SoundVoiceSeededLives, VoicesFollowTheModelThroughSeededLives) {
  ASSERT_TRUE(StartSystem());
  cIKVSoundListener* ears = system;
  baseVoices = cKVSoundVoice::LiveVoiceCount();
  image[0] = Wave(1, 16, 22050, Flat16(8820, 3000));   // 4,410 frames: 20 steps
  image[1] = Wave(2, 16, 22050, Flat16(80000, 3000));  // streamed, 20,000 frames
  image[2] = Wave(1, 16, 22050, Flat16(8820, 3000));
  image[3] = Wave(1, 16, 11025, Flat16(2200, 3000));   // 1,100 frames, looped as 3,300
  const struct {
    const char* name;
    bool threeD, streamed, stereo;
    uint32 rate;
    double frames, pass;
  } kinds[4] = {{"plain", false, false, false, 22050, 4410, 4410},
                {"streamed stereo", false, true, true, 22050, 20000, 20000},
                {"3D", true, false, false, 22050, 4410, 4410},
                {"short 3D", true, false, false, 11025, 1100, 3300}};
  for (uint32 seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    earsModel = sEars{};
    ears->SetPosition(0, 0, 0);
    ears->SetOrientation(0, 1, 0, 0, 0, 1);
    orphans.clear();
    for (int i = 0; i < 4; ++i) {
      sLife& l = lives[i];
      l.name = kinds[i].name;
      l.threeD = kinds[i].threeD;
      l.streamed = kinds[i].streamed;
      l.stereo = kinds[i].stereo;
      l.formatRate = kinds[i].rate;
      l.totalFrames = kinds[i].frames;
      l.passFrames = kinds[i].pass;
      std::copy(voicePlaces[i], voicePlaces[i] + 3, l.pos);
      l.voice = nullptr;
      Make(l);
    }
    bool failed = false;
    Round(failed);
    std::string log;
    for (int round = 0; round < 150 && !failed; ++round) {
      const int what = int(rng() % 20);
      log += "\n" + std::to_string(round) + ": ";
      if (what < 12) {
        Op(rng, lives[rng() % 4], what % 11, log);
      } else if (what < 14) {
        Op(rng, lives[rng() % 4], 0, log);  // plays are the most of a life
      } else if (what == 14) {
        const float* p = earPlaces[rng() % std::size(earPlaces)];
        log += "listener at " + std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
        ears->SetPosition(p[0], p[1], p[2]);
        std::copy(p, p + 3, earsModel.pos);
        earsModel.moved = true;
      } else if (what == 15) {
        earsModel.facingX = !earsModel.facingX;
        log += earsModel.facingX ? "listener faces x" : "listener faces y";
        if (earsModel.facingX)
          ears->SetOrientation(1, 0, 0, 0, 0, 1);
        else
          ears->SetOrientation(0, 1, 0, 0, 0, 1);
        earsModel.moved = true;
      } else if (what == 16) {
        // The service stopped and started again with the voices held: every voice ends (its
        // replay refused) and plays again after the start.
        log += "service stopped and started";
        ASSERT_TRUE(system->Stop());
        for (sLife& l : lives)
          if (l.playing) Stopped(l, true);
        for (sLife& l : orphans)
          if (l.playing) Stopped(l, true);
        EXPECT_EQ(service->FastCount(), 0u);
        sLife& l = lives[rng() % 4];
        EXPECT_FALSE(l.voice->Play(1024, false, 0)) << "played with the service stopped";
        Prepared(l);  // the refused play has prepared it
        EXPECT_FALSE(l.voice->IsPlaying());
        ASSERT_TRUE(system->Start());
      } else {
        const int rounds = 1 + int(rng() % 12);
        log += "steps x" + std::to_string(rounds);
        for (int i = 1; i < rounds && !failed; ++i) Round(failed);
      }
      if (!failed) Round(failed);
      if (failed) ADD_FAILURE() << "after:" << log;
    }
    for (sLife& l : lives) {
      l.ears->replays = 0;
      l.voice->StopNow();
      l.voice->SetListener(nullptr);
      l.voice = nullptr;
    }
    // Orphans that loop end with the service; restarted, the next seed starts clean.
    ASSERT_TRUE(system->Stop());
    ASSERT_TRUE(system->Start());
    EXPECT_EQ(cKVSoundVoice::LiveVoiceCount(), baseVoices);
    if (HasFailure()) break;
  }
}

}  // namespace nKVVoiceModelTest
