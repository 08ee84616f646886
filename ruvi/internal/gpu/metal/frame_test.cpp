// Frames under the fake clock: presentation with and without a transaction, the skip
// rule after slow drawables, the first frame's checks, the sticky failure of a frame,
// canvases drawn before the scene, and the summary of a frame.
#include <atomic>
#include <future>

#include "base/block.hpp"
#include "ruvi/internal/gpu/metal/metal_test.hpp"

namespace ruvi::metal::testing {
namespace {

class MetalFrames : public MetalFrameTest {
 protected:
  // Renders s and answers how it was presented: "transaction", "drawable" (by the
  // command buffer), or "" (nothing committed).
  std::string Presented(const scene::Scene& s) {
    zrmtl_clear_events();
    // Render also succeeds when it shows nothing, for a skipped frame, a missing drawable or a
    // scene without size; those cases end in the empty answer.
    EXPECT_TRUE(r_->Render(s));
    const std::string ev = CommandEvents();
    // Only the transaction path waits until the buffer is scheduled, and it then presents the
    // drawable itself instead of sending presentDrawable: to the buffer.
    if (ev.find("waitUntilScheduled") != std::string::npos) return "transaction";
    if (ev.find("presentDrawable:") != std::string::npos) return "drawable";
    return "";
  }
};

scene::Scene WithHole(scene::Scene s) {
  scene::Op hole;
  hole.Kind = scene::KindHole;
  hole.Rect = {4, 0, 2, 2};
  s.Ops.push_back(hole);
  return s;
}

TEST_F(MetalFrames, TransactionsFollowHolesAndLayerChanges) {
  const scene::Scene plain = FilledScene(8, 4);
  scene::Scene bigger = FilledScene(10, 4), finer = FilledScene(10, 4);
  finer.Scale = 2;
  struct Step {
    const char* what;
    std::function<void()> before;
    // Null stands for the scene with a hole, which is made after the table.
    const scene::Scene* s;
    std::string want;
  };
  // Each step starts from the state the one before it left. After the hole, for example, the
  // remembered holes flag still forces one transaction, and only the second plain frame goes back
  // to the drawable.
  const Step steps[] = {
      {"first frame", {}, &plain, "transaction"},
      {"unchanged", {}, &plain, "drawable"},
      {"hole", {}, nullptr, "transaction"},
      {"after the hole", {}, &plain, "transaction"},
      {"two after the hole", {}, &plain, "drawable"},
      {"size", {}, &bigger, "transaction"},
      {"same size", {}, &bigger, "drawable"},
      {"scale", {}, &finer, "transaction"},
      {"host bounds", [this] { SetHostBounds({0, 0, 5, 2}); }, &finer, "transaction"},
      {"wide", [this] { ASSERT_TRUE(r_->SetWide(true)); }, &finer, "transaction"},
      {"wide again", {}, &finer, "drawable"},
  };
  const scene::Scene holed = WithHole(plain);
  for (const Step& st : steps) {
    SCOPED_TRACE(st.what);
    if (st.before) st.before();
    EXPECT_EQ(Presented(st.s ? *st.s : holed), st.want);
    EXPECT_EQ(objc::Send<BOOL>(objc::AsId(reinterpret_cast<void*>(r_->layer)), "presentsWithTransaction") != 0,
              st.want == "transaction");
  }
  // The scene's size is in pixels, so a scale of 2 leaves the drawable at 10 × 4. The scale goes
  // to contentsScale, and the layer's frame follows the host's 5 × 2 bounds.
  EXPECT_EQ(DrawableSize(), (std::array<double, 2>{10, 4}));
  EXPECT_EQ(objc::Send<double>(objc::AsId(reinterpret_cast<void*>(r_->layer)), "contentsScale"), 2);
  const auto frame = objc::Send<CGRect>(objc::AsId(reinterpret_cast<void*>(r_->layer)), "frame");
  EXPECT_EQ((std::array<double, 2>{frame.size.width, frame.size.height}), (std::array<double, 2>{5, 2}));
  int w = 0, h = 0;
  unsigned long format = 0;
  zrqc_presented(&w, &h, &format, nullptr, 0);
  EXPECT_EQ(format, kFormatWide);

  // A scene without width changes nothing.
  const std::uint64_t frames = r_->frame;
  scene::Scene none = plain;
  none.Width = 0;
  // Render returns before it touches the layer, so neither the frame count nor the drawable size
  // moves.
  EXPECT_EQ(Presented(none), "");
  EXPECT_EQ(r_->frame, frames);
  EXPECT_EQ(DrawableSize(), (std::array<double, 2>{10, 4}));
}

TEST_F(MetalFrames, SlowDrawablesSkipAtMostOneFrameASecond) {
  const scene::Scene s = FilledScene(8, 4);
  ASSERT_EQ(Presented(s), "transaction");
  Script({{"drawable_wait_ms", 10}});
  // A wait of 10 ms is over the 4 ms limit and marks the next frame for skipping; this one is
  // still shown.
  ASSERT_EQ(Presented(s), "drawable");
  EXPECT_FALSE(r_->Behind());
  const std::uint64_t frames = r_->frame;
  Script(nlohmann::json::object());
  Advance(20);
  // 20 ms after a slow frame is inside the 50 ms window, so the frame is dropped before it asks
  // for a drawable or is counted.
  EXPECT_EQ(Presented(s), "") << "skipped";
  EXPECT_TRUE(r_->Behind());
  EXPECT_EQ(r_->frame, frames);
  Script({{"drawable_wait_ms", 10}});
  EXPECT_EQ(Presented(s), "drawable") << "the wait flag was cleared";
  EXPECT_FALSE(r_->Behind());
  Script(nlohmann::json::object());
  Advance(20);
  // The last frame was slow again, but the skip lies only about 30 ms back, and a second must pass
  // between skips.
  EXPECT_EQ(Presented(s), "drawable") << "within a second of the skip";
  EXPECT_FALSE(r_->Behind());
  EXPECT_EQ(r_->frame, frames + 2);
  // A frame without a drawable is dropped without counting.
  Script({{"no_drawable", true}});
  // The frame before had no wait, so the skip rule cannot be the cause here.
  EXPECT_EQ(Presented(s), "");
  EXPECT_EQ(r_->frame, frames + 2);
}

// A frame is presented once its command buffer has completed: while a buffer
// committed before it holds the GPU, the frame waits behind it and is not.
TEST_F(MetalFrames, PresentedOnceTheFramesBufferCompleted) {
  const scene::Scene s = FilledScene(8, 4);
  EXPECT_TRUE(r_->Presented()) << "nothing committed";
  ASSERT_EQ(Presented(s), "transaction");
  EXPECT_TRUE(WaitFor([&] { return r_->Presented(); }));

  std::promise<void> go;
  std::shared_future<void> held = go.get_future().share();
  auto hold = base::MakeBlock<void(id)>(objc::StackBlockClass(), [held](id) { held.wait(); });
  const Handle holder = send(r_->queue, "commandBuffer");
  send(holder, "addScheduledHandler:", {reinterpret_cast<std::uintptr_t>(hold.get())});
  send(holder, "commit");
  // Each frame tells of its own completion, from the GPU, not at its commit.
  std::atomic<int> told[2] = {0, 0};
  // Two frames take both slots. A third would have to wait for a slot whose buffer is held, and go
  // is set only after the loop.
  for (int i = 0; i < 2; i++) {
    SCOPED_TRACE(i);
    // Has to be set for each frame, because render moves the callback into that frame's buffer and
    // clears it.
    r_->WhenPresented([&told, i] { told[i]++; });
    ASSERT_EQ(Presented(s), "drawable");
    EXPECT_FALSE(r_->Presented());
  }
  EXPECT_EQ(told[0] + told[1], 0) << "told while the GPU was held";
  go.set_value();
  EXPECT_TRUE(WaitFor([&] { return r_->Presented(); }));
  EXPECT_TRUE(WaitFor([&] { return told[0] == 1 && told[1] == 1; }));
  // A failed frame is done too: it shows nothing more.
  Script({{"fail_commit", "GPU hang"}});
  std::atomic<bool> failedTold = false;
  r_->WhenPresented([&failedTold] { failedTold = true; });
  EXPECT_TRUE(r_->Render(s));
  Script(nlohmann::json::object());
  // Presented counts the error status as done, as it lies above completed, while the callback runs
  // for completed alone.
  EXPECT_TRUE(WaitFor([&] { return r_->Presented(); }));
  EXPECT_FALSE(failedTold) << "a failed frame showed nothing";
}

TEST_F(MetalFrames, FirstFrameChecksTheCommandBuffer) {
  struct Case {
    nlohmann::json script;
    std::string want;
  };
  // The cases fail one stage later each time: making the buffer, checking its methods, checking
  // the encoder's.
  const Case cases[] = {
      {{{"no_command_buffer", true}}, "metal: no command buffer"},
      {{{"command_buffer_lacks", {"waitUntilScheduled"}}}, "metal: command buffer has no waitUntilScheduled"},
      {{{"render_encoder_lacks", {"endEncoding"}}}, "metal: render encoder has no endEncoding"},
  };
  const scene::Scene s = FilledScene(8, 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    Script(c.script);
    auto st = r_->Render(s);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), c.want);
    EXPECT_EQ(CommandEvents().find("commit"), std::string::npos) << "nothing committed";
  }
  Script(nlohmann::json::object());
  EXPECT_TRUE(r_->Render(s));
  Script({{"command_buffer_lacks", {"waitUntilScheduled"}}});
  EXPECT_TRUE(r_->Render(s)) << "checked once";
}

// A GPU failure comes to light only when its slot is used again. The first two frames take
// different slots and succeed; the third returns to the failed one, and the fourth is refused at
// the start of render by the stored error. Neither of those is counted, so frame stays at 2.
TEST_F(MetalFrames, AFailedFrameEndsTheRenderer) {
  const scene::Scene s = FilledScene(8, 4);
  Script({{"fail_commit", "GPU hang"}});
  EXPECT_TRUE(r_->Render(s)) << "not known yet";
  Script(nlohmann::json::object());
  EXPECT_TRUE(r_->Render(s)) << "the other slot";
  for (int i = 0; i < 2; i++) {
    auto st = r_->Render(s);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "metal: a frame failed: GPU hang");
  }
  EXPECT_EQ(r_->frame, 2u);
}

TEST_F(MetalFrames, CanvasesAreDrawnFirstAndOnlyWhenChanged) {
  auto canvas = scene::NewCanvas(4, 4);
  // The size given here does not matter: drawCanvas sets the canvas scene's width and height from
  // the image, 4 × 4.
  canvas->Scene->Reset(0, 0, {255, 0, 0, 255});
  scene::Scene s = FilledScene(8, 4);
  s.Ops.push_back(ShowImage(canvas, {4, 0, 4, 4}));
  const long passes = zrmtl_count("render_passes");
  ASSERT_TRUE(r_->Render(s));
  // One pass for the canvas and one for the scene that shows it.
  EXPECT_EQ(zrmtl_count("render_passes") - passes, 2);
  EXPECT_EQ(canvas->Scene->Width, 4);
  std::vector<unsigned char> px(8 * 4 * 4);
  zrqc_presented(nullptr, nullptr, nullptr, px.data(), px.size());
  // Bytes 24 to 27 are pixel (6, 0), inside the canvas, which is shown from x = 4.
  EXPECT_EQ(std::vector<unsigned char>(px.begin() + 24, px.begin() + 28), (std::vector<unsigned char>{0, 0, 255, 255}));
  ASSERT_TRUE(r_->Render(s));
  EXPECT_EQ(zrmtl_count("render_passes") - passes, 3) << "up to date";
  canvas->Scene->Clear = {0, 255, 0, 255};
  // Moves the version on. drawCanvas compares only size and version, so a new clear colour alone
  // would go unnoticed.
  canvas->Changed();
  ASSERT_TRUE(r_->Render(s));
  EXPECT_EQ(zrmtl_count("render_passes") - passes, 5);
  zrqc_presented(nullptr, nullptr, nullptr, px.data(), px.size());
  EXPECT_EQ(std::vector<unsigned char>(px.begin() + 24, px.begin() + 28), (std::vector<unsigned char>{0, 255, 0, 255}));
  EXPECT_EQ(r_->canvases.size(), 1u);
  // A canvas texture that cannot be made fails the frame.
  canvas->Resize(6, 6);
  Script({{"fail", {{"newTextureWithDescriptor:", "x"}}}});
  const auto st = Pooled([&] { return r_->drawCanvas(send(r_->queue, "commandBuffer"), canvas); });
  Script(nlohmann::json::object());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "metal: cannot create a canvas's texture");
}

TEST_F(MetalFrames, FrameInfoNamesFallbacksOnlyWhenThereWereAny) {
  const scene::Scene s = FilledScene(8, 4);
  ASSERT_TRUE(r_->Render(s));
  EXPECT_FALSE(r_->ds.b.Summary().empty());
  // Set by hand, as the frame just drawn may have used fallbacks itself.
  r_->pipes.fallbacks = 0;
  EXPECT_EQ(r_->FrameInfo(), r_->ds.b.Summary());
  r_->pipes.fallbacks = 3;
  EXPECT_EQ(r_->FrameInfo(), r_->ds.b.Summary() + ", 3 batches awaiting specialized pipelines");
}

}  // namespace
}  // namespace ruvi::metal::testing
