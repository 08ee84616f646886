// Where the engine's data comes from: the system's folder the build found, whatever
// the home or the environment hold.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/hostilefiletest.hpp"
#include "base/waittest.hpp"
#include "standin/AVFoundation/AVFoundation.h"
#include "standin/CoreFoundation/cf.hpp"

namespace {

namespace fs = std::filesystem;
namespace hf = base::hostilefiletest;

// The engine starts, finds an English voice, and speaks a sentence into memory; what
// failed is said on standard error.
bool StartsAndSpeaks() {
  if (zrav_sample_rate() <= 0) {
    std::fprintf(stderr, "the engine did not start\n");
    return false;
  }
  void* pool = objc_autoreleasePoolPush();
  CFStringRef tag = cf::MakeString("en-US");
  id voice = objc::Send(objc_getClass("AVSpeechSynthesisVoice"), "voiceWithLanguage:", objc::AsId(tag));
  CFRelease(tag);
  CFStringRef text = cf::MakeString("spoken from the system's data");
  id u = objc::Send(objc_getClass("AVSpeechUtterance"), "speechUtteranceWithString:", objc::AsId(text));
  CFRelease(text);
  objc::Send<void>(u, "setVoice:", voice);
  zrav_reset();
  zrav_set_rate(0);
  id synth = objc::Send(objc::Send(objc_getClass("AVSpeechSynthesizer"), "alloc"), "init");
  objc::Send<void>(synth, "speakUtterance:", u);
  const bool idle = zrav_wait_idle(10.0 * base::waittest::slowdown) != 0;
  zrav_utterance said{};
  const bool recorded = zrav_utterance_at(0, &said) != 0;
  objc::Send<void>(synth, "release");
  objc_autoreleasePoolPop(pool);
  if (!voice || !idle || !recorded || !said.finished || said.samples == 0) {
    std::fprintf(stderr, "voice %s, idle %d, samples %llu\n", voice ? "found" : "missing", idle,
                 static_cast<unsigned long long>(said.samples));
    return false;
  }
  return true;
}

// The engine is one per process and starts on first use: each case starts it in a
// fresh process (a death test's own), with HOME, or ESPEAK_DATA_PATH, naming a folder
// whose espeak-ng-data holds a FIFO at phontab, or a phontab of rubbish beside no
// other data. Read from there, the FIFO holds the start in open() for good and the
// rubbish leaves no engine or a broken one.
TEST(EngineData, NoFolderOfTheUsersIsRead) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct dataCase {
    const char* name;
    const char* variable;  // what names the folder
    bool fifo;             // else a phontab of rubbish
  };
  const dataCase cases[] = {
      {"home-fifo", "HOME", true},
      {"home-rubbish", "HOME", false},
      {"env-fifo", "ESPEAK_DATA_PATH", true},
      {"env-rubbish", "ESPEAK_DATA_PATH", false},
  };
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  for (const dataCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Made once, by the test; the death test's process runs this again and finds it.
    const fs::path dir = fs::path(::testing::TempDir()) / (std::string("speech-") + c.name);
    const fs::path phontab = dir / "espeak-ng-data" / "phontab";
    if (!fs::exists(fs::symlink_status(phontab))) {
      fs::create_directories(phontab.parent_path());
      if (c.fifo) {
        hf::Make(hf::Kind::Fifo, phontab.string());
      } else {
        std::ofstream(phontab) << std::string(4096, '\x7f');
      }
    }
    ::setenv(c.variable, dir.c_str(), 1);
    const std::vector<std::string> fifos = c.fifo ? std::vector<std::string>{phontab.string()} : std::vector<std::string>{};
    // A hang fails in seconds: the engine's start takes a few milliseconds.
    EXPECT_EXIT(
        {
          bool spoke = false;
          const bool ended = hf::EndsPromptly([&] { spoke = StartsAndSpeaks(); }, fifos,
                                              std::chrono::seconds(5) * base::waittest::slowdown);
          if (!ended) std::fprintf(stderr, "the engine's start did not end\n");
          std::fflush(stderr);
          std::_Exit(ended && spoke ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("ESPEAK_DATA_PATH");
  }
}

}  // namespace
