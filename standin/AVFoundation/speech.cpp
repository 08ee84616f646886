// Speech stand-in (libAVFoundation.so): AVSpeechSynthesizer, AVSpeechUtterance and
// AVSpeechSynthesisVoice over espeak-ng. Each synthesizer speaks its queue on a thread
// of its own; the audio goes into memory at the pace a speaker would play it, and the
// stop call cuts it off between two chunks.
#include "standin/AVFoundation/AVFoundation.h"

#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "standin/CoreFoundation/cf.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// One espeak-ng voice: its identifier ("gmw/en-US") and the languages it speaks with
// their priorities (lower is better).
struct VoiceInfo {
  std::string identifier;
  std::vector<std::pair<int, std::string>> languages;
};

// espeak-ng is one global instance: every synthesis holds mu. Made on first use and
// kept for the process (worker threads may still run while exit destroys statics).
struct Engine {
  std::mutex mu;
  int sampleRate = 0;  // 0: the engine did not start
  std::vector<VoiceInfo> voices;
};

int SynthCallback(short* wav, int samples, espeak_EVENT* events);

Engine& TheEngine() {
  static Engine* engine = [] {
    auto* e = new Engine;
    // The system's data folder, named outright: given no path, or one that is not a
    // folder, espeak-ng reads $ESPEAK_DATA_PATH or $HOME/espeak-ng-data instead, a
    // folder the user can write, and a FIFO at its phontab holds the start in open()
    // for good. Without the system's data speech is not available.
    std::error_code ec;
    if (!std::filesystem::is_directory(ZR_ESPEAK_DATA, ec)) return e;
    // espeak-ng reads its voices from the data folder installed with the build.
    const int rate = espeak_Initialize(  // files: the installed data folder of espeak-ng
        AUDIO_OUTPUT_SYNCHRONOUS, 0, ZR_ESPEAK_DATA, espeakINITIALIZE_DONT_EXIT);
    if (rate <= 0) return e;
    e->sampleRate = rate;
    espeak_SetSynthCallback(SynthCallback);
    for (const espeak_VOICE* const* v = espeak_ListVoices(nullptr); v && *v; ++v) {
      VoiceInfo info{(*v)->identifier ? (*v)->identifier : "", {}};
      // languages: a priority byte, a name and its NUL, repeated; a zero byte ends it.
      for (const char* p = (*v)->languages; p && *p;) {
        std::string name(p + 1);
        info.languages.emplace_back(static_cast<unsigned char>(*p), name);
        p += name.size() + 2;
      }
      // MBROLA voices need a program that is not installed.
      if (!info.identifier.empty() && !info.identifier.starts_with("mb/")) e->voices.push_back(std::move(info));
    }
    return e;
  }();
  return *engine;
}

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '_') c = '-';
  }
  return s;
}

// The best voice for a BCP 47 tag: one speaking the whole tag ("en-us"), else one
// speaking its primary language ("ja" for "ja-JP", "zh" for "zh-Hans"); the lowest
// priority wins, then the first listed. Null when none speaks it.
const VoiceInfo* VoiceFor(std::string_view tag) {
  const std::string whole = Lower(std::string(tag));
  if (whole.empty()) return nullptr;
  const std::string primary = whole.substr(0, whole.find('-'));
  for (const std::string& want : {whole, primary}) {
    const VoiceInfo* best = nullptr;
    int bestPriority = 0;
    for (const VoiceInfo& v : TheEngine().voices) {
      for (const auto& [priority, lang] : v.languages) {
        if (lang == want && (!best || priority < bestPriority)) {
          best = &v;
          bestPriority = priority;
        }
      }
    }
    if (best) return best;
  }
  return nullptr;
}

// What the test controls see.
struct Record {
  std::string text, voice;
  std::uint64_t samples = 0;
  bool cutOff = false, finished = false;
};

struct Registry {
  std::mutex mu;
  std::condition_variable idle;
  std::vector<std::shared_ptr<Record>> records;  // guarded by mu, as are the records
  std::size_t pending = 0;                       // queued or under way, all synthesizers
  std::atomic<double> rate{1.0};
  std::atomic<std::size_t> synthesizers{0};
};
Registry& Reg() {
  static auto* reg = new Registry;
  return *reg;
}

void Finish(const std::shared_ptr<Record>& rec, bool cutOff) {
  Registry& r = Reg();
  {
    std::lock_guard lock(r.mu);
    rec->cutOff = cutOff;
    rec->finished = true;
    --r.pending;
  }
  r.idle.notify_all();
}

struct Job {
  std::string text, voice;
  std::shared_ptr<Record> record;
};

struct SynthState {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Job> queue;
  bool speaking = false;     // a job is being synthesised
  bool stopCurrent = false;  // the job under way is to end at the next chunk
  bool quit = false;
  std::thread worker;

  SynthState() { ++Reg().synthesizers; }
  SynthState(const SynthState&) = delete;
  SynthState& operator=(const SynthState&) = delete;
  ~SynthState() {
    StopAll();
    {
      std::lock_guard lock(mu);
      quit = true;
    }
    cv.notify_all();
    if (worker.joinable()) worker.join();
  }

  // Drops the queue and cuts the job under way; true when there was anything.
  bool StopAll() {
    std::deque<Job> dropped;
    bool any = false;
    {
      std::lock_guard lock(mu);
      dropped.swap(queue);
      any = speaking || !dropped.empty();
      if (speaking) stopCurrent = true;
    }
    cv.notify_all();
    for (const Job& j : dropped) Finish(j.record, true);
    return any;
  }

  void Run();
};
objc::Slot<SynthState> synthState;

// The synthesis of one job, reached from the engine's callback.
struct Playing {
  SynthState* synth;
  Record* record;
  Clock::time_point start;
  std::uint64_t samples = 0;
  bool cut = false;
};

int SynthCallback(short* wav, int samples, espeak_EVENT* events) {
  auto* p = static_cast<Playing*>(events ? events->user_data : nullptr);
  if (!p) return 0;
  if (wav && samples > 0) {
    p->samples += static_cast<std::uint64_t>(samples);
    {
      std::lock_guard lock(Reg().mu);
      p->record->samples = p->samples;
    }
  }
  std::unique_lock lock(p->synth->mu);
  const double rate = Reg().rate.load();
  if (rate > 0 && !p->synth->stopCurrent) {
    // Hold back until a speaker would have played what was made so far.
    const double seconds = static_cast<double>(p->samples) / (TheEngine().sampleRate * rate);
    const auto due = p->start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    p->synth->cv.wait_until(lock, due, [p] { return p->synth->stopCurrent; });
  }
  if (p->synth->stopCurrent) p->cut = true;
  return p->cut ? 1 : 0;
}

// Speaks one job; true when it was cut off.
bool Speak(SynthState& s, const Job& job) {
  Engine& e = TheEngine();
  std::lock_guard lock(e.mu);
  if (e.sampleRate <= 0) return false;
  if (espeak_SetVoiceByName(job.voice.empty() ? "en" : job.voice.c_str()) != EE_OK) return false;
  Playing p{&s, job.record.get(), Clock::now()};
  espeak_Synth(job.text.c_str(), job.text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, &p);
  return p.cut;
}

void SynthState::Run() {
  std::unique_lock lock(mu);
  for (;;) {
    cv.wait(lock, [this] { return quit || !queue.empty(); });
    if (quit) return;
    Job job = std::move(queue.front());
    queue.pop_front();
    speaking = true;
    stopCurrent = false;
    lock.unlock();
    const bool cut = Speak(*this, job);
    lock.lock();
    speaking = false;
    stopCurrent = false;
    Finish(job.record, cut);
  }
}

struct UtteranceState {
  std::string text;
  id voice = nullptr;  // retained
  UtteranceState() = default;
  UtteranceState(const UtteranceState&) = delete;
  UtteranceState& operator=(const UtteranceState&) = delete;
  ~UtteranceState() {
    if (voice) objc::Send<void>(voice, "release");
  }
};
objc::Slot<UtteranceState> utteranceState;

struct VoiceState {
  std::string identifier, language;
};
objc::Slot<VoiceState> voiceState;

id AutoreleasedString(const std::string& s) {
  CFStringRef str = cf::MakeString(s);
  return str ? objc::Send(objc::AsId(str), "autorelease") : nullptr;
}

Class utteranceClass = nullptr;
Class voiceClass = nullptr;

void SpeakUtterance(id self, id utterance) {
  if (!utterance) return;
  const UtteranceState& u = utteranceState(utterance);
  Job job{u.text, u.voice ? voiceState(u.voice).identifier : "", std::make_shared<Record>()};
  job.record->text = job.text;
  job.record->voice = job.voice;
  {
    Registry& r = Reg();
    std::lock_guard lock(r.mu);
    r.records.push_back(job.record);
    ++r.pending;
  }
  SynthState& s = synthState(self);
  {
    std::lock_guard lock(s.mu);
    s.queue.push_back(std::move(job));
    if (!s.worker.joinable()) s.worker = std::thread([&s] { s.Run(); });
  }
  s.cv.notify_all();
}

__attribute__((constructor)) void RegisterSpeech() {
  objc::ClassDef("AVSpeechSynthesizer")
      .State(synthState)
      .Method("speakUtterance:", +[](id self, SEL, id utterance) { SpeakUtterance(self, utterance); })
      .Method("stopSpeakingAtBoundary:", +[](id self, SEL, long) -> bool { return synthState(self).StopAll(); })
      .Method("isSpeaking",
              +[](id self, SEL) -> bool {
                SynthState& s = synthState(self);
                std::lock_guard lock(s.mu);
                return s.speaking || !s.queue.empty();
              })
      .Register();

  utteranceClass = objc::ClassDef("AVSpeechUtterance")
                       .State(utteranceState)
                       .ClassMethod("speechUtteranceWithString:",
                                    +[](Class, SEL, id text) -> id {
                                      id u = class_createInstance(utteranceClass, 0);
                                      utteranceState(u).text = cf::Text(reinterpret_cast<CFTypeRef>(text));
                                      return objc::Send(u, "autorelease");
                                    })
                       .Method("speechString", +[](id self, SEL) { return AutoreleasedString(utteranceState(self).text); })
                       .Method("setVoice:",
                               +[](id self, SEL, id voice) {
                                 UtteranceState& u = utteranceState(self);
                                 if (voice) objc::Send(voice, "retain");
                                 if (u.voice) objc::Send<void>(u.voice, "release");
                                 u.voice = voice;
                               })
                       .Method("voice", +[](id self, SEL) { return utteranceState(self).voice; })
                       .Register();

  voiceClass = objc::ClassDef("AVSpeechSynthesisVoice")
                   .State(voiceState)
                   .ClassMethod("voiceWithLanguage:",
                                +[](Class, SEL, id tag) -> id {
                                  const std::string language = cf::Text(reinterpret_cast<CFTypeRef>(tag));
                                  const VoiceInfo* info = VoiceFor(language);
                                  if (!info) return nullptr;
                                  id v = class_createInstance(voiceClass, 0);
                                  voiceState(v) = {info->identifier, language};
                                  return objc::Send(v, "autorelease");
                                })
                   .Method("identifier", +[](id self, SEL) { return AutoreleasedString(voiceState(self).identifier); })
                   .Method("language", +[](id self, SEL) { return AutoreleasedString(voiceState(self).language); })
                   .Register();
}

}  // namespace

extern "C" {

void zrav_reset(void) {
  std::lock_guard lock(Reg().mu);
  Reg().records.clear();
}

void zrav_set_rate(double rate) { Reg().rate = rate; }

size_t zrav_utterance_count(void) {
  std::lock_guard lock(Reg().mu);
  return Reg().records.size();
}

int zrav_utterance_at(size_t n, zrav_utterance* out) {
  std::lock_guard lock(Reg().mu);
  if (n >= Reg().records.size() || !out) return 0;
  const Record& r = *Reg().records[n];
  *out = {r.text.c_str(), r.voice.c_str(), r.samples, r.cutOff ? 1 : 0, r.finished ? 1 : 0};
  return 1;
}

int zrav_wait_idle(double seconds) {
  Registry& r = Reg();
  std::unique_lock lock(r.mu);
  return r.idle.wait_for(lock, std::chrono::duration<double>(seconds), [&r] { return r.pending == 0; }) ? 1 : 0;
}

size_t zrav_synthesizers(void) { return Reg().synthesizers.load(); }

int zrav_sample_rate(void) { return TheEngine().sampleRate; }

}  // extern "C"
