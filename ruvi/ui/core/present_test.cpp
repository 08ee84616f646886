// Presentation and renderer choice with scripted GPU renderers, fake timers and a
// fake clock: RUVI_GPU, failures and the back-off, software renderers, empty scenes
// and the frame path. What painting sees of it is in ../paint/presentpaint_test.cpp.
#include <gtest/gtest.h>

#include "ruvi/testing/harness/app.hpp"
#include "ruvi/ui/testing/hosttest_test.hpp"

namespace ruvi::ui {
namespace presenttest {

using namespace std::chrono_literals;
using testing::failure;
using testing::gpuSurface;
using testing::hostRig;
using testing::logCapture;
using testing::scriptedFactory;
using testing::scriptedGPU;

// Only the exact value "0" keeps the GPU off. "00", "false" and "1" each give one renderer, so the
// value is not read as a number or a boolean. No case may log anything, since a GPU turned off by
// choice is not a failure.
TEST(Present, GPUVariable) {
  struct {
    const char* value;
    bool gpu;
  } cases[] = {{"0", false}, {"00", true}, {"false", true}, {"1", true}};
  for (auto c : cases) {
    ruvi::testing::EnvVar env("RUVI_GPU", c.value);
    scriptedFactory f;
    logCapture log;
    hostRig r(gpuSurface());
    r.frame();
    EXPECT_EQ(r.h->framePath(), c.gpu ? "drawn on the GPU: 3 batches" : "drawn in memory") << c.value;
    EXPECT_EQ(f.made, c.gpu ? 1 : 0) << c.value;
    EXPECT_TRUE(log.take().empty()) << c.value;
    // A Reset makes FirstFailureStaysOnTheCPUUntilAReset try the GPU again. Here it must not: the
    // variable still rules after it, so the factory count stays 0 although gpuTried is set.
    if (!c.gpu) {
      EXPECT_EQ(r.surface->count("PresentDamage"), 1);
      platform::SurfaceEvent reset;
      reset.Kind = platform::SurfaceEventKind::Reset;
      r.send(reset);
      r.frame();
      EXPECT_EQ(r.h->framePath(), "drawn in memory");
      EXPECT_TRUE(r.h->gpuTried);
      EXPECT_EQ(f.made, 0);
    }
  }
}

// The content's frame is presented once the frame built from the content as it is
// now has completed on the GPU, that completion has reached the main thread, and the
// platform committed its layers after that: a commit while the GPU is still on the
// frame, or a completed frame of content that changed since, does not count.
TEST(Present, PresentedOnceTheCurrentContentsFrameCompletedAndWasCommitted) {
  // One renderer and one surface serve the whole sequence, so the factory must outlive every step
  // that reaches into it.
  scriptedFactory f;
  auto surface = std::make_shared<testing::committingSurface>();
  surface->native.Layer = 0x1000;
  hostRig r(surface);
  // Looked up at each call because the renderer is made by the first frame, which has not run yet;
  // at(0) throws if a step needs it too early.
  const auto gpu = [&]() -> testing::scriptedGPU& { return *f.all.at(0); };
  // The GPU completes its oldest frame and the note of it runs on the main thread.
  const auto completes = [&] {
    // Two separate stages: complete() alone leaves Presented() false, as the third step shows,
    // until runPosted() delivers the note.
    gpu().complete();
    r.runPosted();
  };
  struct step {
    const char* what;
    std::function<void()> act;
    bool presented;
  };
  // The steps run in order on the same rig and each starts from the state the one before left, so
  // they cannot be reordered or run alone. An expected true is followed by a step that takes it
  // back, which shows that the answer is not sticky.
  const step steps[] = {
      {"the first frame is wanted", [] {}, false},
      {"drawn, the GPU still on it", [&] { r.frame(); }, false},
      {"completed, its note not yet on the main thread", [&] { gpu().complete(); }, false},
      {"noted, no commit since", [&] { r.runPosted(); }, false},
      {"committed", [&] { surface->commits++; }, true},
      {"a change wants a frame", [&] { r.conn->Changed(); }, false},
      {"drawn, committed while the GPU is still on it",
       [&] {
         r.frame();
         surface->commits++;
       },
       false},
      {"completed: the commit came before it", completes, false},
      {"committed after the completion", [&] { surface->commits++; }, true},
      {"drawn, then the content changes before it completes",
       [&] {
         // The first change is drawn and the second makes that frame stale while the GPU still
         // holds it. Its completion and the later commit must therefore not count for the new
         // content.
         r.conn->Changed();
         r.frame();
         r.conn->Changed();
         completes();
         surface->commits++;
       },
       false},
      {"the changed content's frame",
       [&] {
         r.frame();
         completes();
         surface->commits++;
       },
       true},
      {"a frame skipped to catch up",
       [&] {
         // A renderer that is behind skips the frame, so neither the completion nor the commit
         // after it can stand for the change just made.
         gpu().behind = true;
         r.conn->Changed();
         r.frame();
         completes();
         surface->commits++;
       },
       false},
      {"the frame after it",
       [&] {
         // Drawing works again without another Changed(), as the change from the skipped frame is
         // still waiting to be shown.
         gpu().behind = false;
         r.frame();
         completes();
       },
       false},
      {"committed after the frame after the skip", [&] { surface->commits++; }, true},
      {"a frame asked outside a frame event", [&] { r.h->present(r.h->last); }, false},
  };
  for (const step& s : steps) {
    SCOPED_TRACE(s.what);
    s.act();
    // Checked after each step, so a wrong answer is reported at the step that caused it, named by
    // the trace.
    EXPECT_EQ(r.conn->Presented(), s.presented);
  }
  // Without a GPU renderer and with a platform that shows frames at once, a drawn frame
  // is presented.
  hostRig cpu(std::make_shared<testing::hostSurface>());
  // Content that was never drawn is not presented, even where frames show at once.
  EXPECT_FALSE(cpu.conn->Presented());
  cpu.frame();
  EXPECT_EQ(cpu.h->framePath(), "drawn in memory");
  EXPECT_TRUE(cpu.conn->Presented());
}

// A plain hostSurface offers no native handles, so the factory is not asked at all and the pixels
// go out through PresentPixels.
TEST(Present, NoHandlesNoRenderer) {
  scriptedFactory f;
  hostRig r(std::make_shared<testing::hostSurface>());
  r.frame();
  EXPECT_EQ(f.made, 0);
  EXPECT_EQ(r.h->framePath(), "drawn in memory");
  EXPECT_EQ(r.surface->count("PresentPixels"), 1);
}

TEST(Present, FirstFailureStaysOnTheCPUUntilAReset) {
  scriptedFactory f;
  f.refuse = base::Error("the surface has no layer");
  logCapture log;
  hostRig r(gpuSurface());
  r.frame();
  // Five frames 40s apart, 200s in all, each gap longer than the 30s cap of the back-off. The
  // count staying at 1 shows that a failure of the very first renderer starts no timed retry.
  for (int i = 0; i < 5; i++) {
    r.t += 40s;
    r.frame();
  }
  EXPECT_EQ(f.made, 1);
  EXPECT_EQ(log.take(), std::vector<std::string>{"ruvi: drawing without the GPU: the surface has no layer"});
  EXPECT_EQ(r.h->framePath(), "drawn in memory");
  // The refusal is lifted before the Reset, so the second attempt can succeed; without the Reset
  // it would not be made.
  f.refuse.reset();
  platform::SurfaceEvent reset;
  reset.Kind = platform::SurfaceEventKind::Reset;
  r.send(reset);
  r.frame();
  EXPECT_EQ(f.made, 2);
  EXPECT_EQ(r.h->framePath(), "drawn on the GPU: 3 batches");
  EXPECT_TRUE(r.h->onGPU());
}

// A renderer that had worked and then fails is replaced at once within the same frame. Only when
// the replacement fails too does drawing go to memory and the back-off begin.
TEST(Present, FailingRendererBacksOff) {
  scriptedFactory f;
  logCapture log;
  hostRig r(gpuSurface());
  r.frame();
  ASSERT_EQ(f.all.size(), 1u);
  r.t += 10s;
  // setUp reaches only renderers made from here on. The one already running gets its failure by
  // hand on the next line.
  f.setUp = [](scriptedGPU& g) { g.onRender = [] { return failure("device lost"); }; };
  f.all[0]->onRender = [] { return failure("device lost"); };
  const std::string lost = "ruvi: drawing without the GPU: device lost", again = "ruvi: drawing with the GPU again";
  r.frame();
  EXPECT_EQ(log.take(), (std::vector<std::string>{lost, again, lost}));
  const std::vector<std::string> round{again, lost, again, lost};
  EXPECT_EQ(r.h->framePath(), "drawn in memory");
  // Each retry is checked on both sides of its deadline: 1ms early makes nothing, on time makes
  // two renderers, the retry and its immediate replacement. The delay doubles from 1s to 16s and
  // then stays at 30s instead of reaching 32s.
  for (auto delay : {1s, 2s, 4s, 8s, 16s, 30s, 30s}) {
    const size_t made = f.all.size();
    r.t += delay - 1ms;
    r.frame();
    EXPECT_EQ(f.all.size(), made) << delay.count();
    EXPECT_TRUE(log.take().empty());
    r.t += 1ms;
    r.frame();
    EXPECT_EQ(f.all.size(), made + 2) << delay.count();
    EXPECT_EQ(log.take(), round) << delay.count();
  }
  // Every renderer ended in a failure, so each must have been released exactly once.
  for (auto& g : f.all) EXPECT_EQ(g->released, 1);
}

TEST(Present, RendererThatWorkedAMinuteRetriesAfterOneSecond) {
  scriptedFactory f;
  logCapture log;
  hostRig r(gpuSurface());
  // Stands for earlier failures: without the reset of the back-off the next retry would be 16s
  // away.
  r.h->backoff = 16s;
  r.frame();
  r.t += 61s;
  f.all[0]->onRender = [] { return failure("device lost"); };
  // Refuses the immediate replacement as well, so the frame ends on the CPU and a retry time has
  // to be set.
  f.refuse = base::Error("no device");
  r.frame();
  EXPECT_EQ(r.h->retryAt, r.t + 1s);
  EXPECT_EQ(r.h->framePath(), "drawn in memory");
}

TEST(Present, SoftwareReplacementUntilTheGPUIsBack) {
  scriptedFactory f;
  logCapture log;
  hostRig r(gpuSurface());
  r.frame();
  EXPECT_TRUE(r.h->onGPU());
  f.all[0]->onRender = [] { return failure("device lost"); };
  // Only the replacement is a software renderer; the first was made before this and counts as
  // hardware.
  f.setUp = [](scriptedGPU& g) { g.software = true; };
  r.t += 5s;
  r.frame();
  EXPECT_EQ(log.take(), (std::vector<std::string>{"ruvi: drawing without the GPU: device lost",
                                                  "ruvi: drawing in software until the GPU is back"}));
  EXPECT_TRUE(r.h->degraded());
  EXPECT_EQ(r.h->framePath(), "drawn by the GPU renderer in software");
  EXPECT_FALSE(r.h->accelerated());
  ASSERT_EQ(f.all.size(), 2u);
  // The retry releases the software renderer; another software one logs nothing.
  r.t += 1s;
  // The 1s retry finds software again: the old renderer is released, degraded() stays true and the
  // log stays quiet because nothing changed for the user.
  r.frame();
  EXPECT_EQ(f.all[1]->released, 1);
  EXPECT_TRUE(log.take().empty());
  EXPECT_TRUE(r.h->degraded());
  // A hardware one ends it.
  f.setUp = nullptr;
  // Two seconds matches the second delay of the back-off, so the software result of the last retry
  // did not start it over.
  r.t += 2s;
  r.frame();
  EXPECT_EQ(log.take(), std::vector<std::string>{"ruvi: drawing with the GPU again"});
  EXPECT_FALSE(r.h->degraded());
  EXPECT_EQ(r.h->framePath(), "drawn on the GPU: 3 batches");
}

TEST(Present, EmptySceneAndFramesOutsideEvents) {
  hostRig r;
  // A surface of zero size gives an empty scene: nothing is presented, no ready call comes and
  // framePath() stays empty.
  r.surface->metrics = {0, 0, 1};
  r.frame();
  r.runPosted();
  EXPECT_EQ(r.surface->count("PresentPixels"), 0);
  EXPECT_EQ(r.readies, 0);
  EXPECT_EQ(r.h->framePath(), "");
  r.surface->metrics = {10, 10, 1};
  const int before = r.surface->count("RequestFrame");
  r.h->rt->runFrame();  // not inside a frame event
  // A frame run outside a frame event only asks the platform for one; the pixels have to wait for
  // that event.
  EXPECT_EQ(r.surface->count("RequestFrame"), before + 1);
  EXPECT_EQ(r.surface->count("PresentPixels"), 0);
  // Three frames present three times but report ready once, and the earlier empty frame did not
  // use that report up.
  for (int i = 0; i < 3; i++) r.frame();
  r.runPosted();
  EXPECT_EQ(r.surface->count("PresentPixels"), 3);
  EXPECT_EQ(r.readies, 1);
}

// A skipped frame must ask for another itself, or the content would stay out of date until
// something else changed. Hence two RequestFrame calls after a single frame.
TEST(Present, BehindRendererAsksForAnotherFrame) {
  scriptedFactory f;
  f.setUp = [](scriptedGPU& g) { g.behind = true; };
  hostRig r(gpuSurface());
  r.frame();
  EXPECT_EQ(r.h->framePath(), "skipped to catch up with the display");
  EXPECT_EQ(r.surface->count("RequestFrame"), 2);
}

}  // namespace presenttest
}  // namespace ruvi::ui
