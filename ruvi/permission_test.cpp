/*
 * Puts the permission question from the platform side and checks who answers it. SetUp opens a
 * hidden window with one trusted origin for each test; ask fires the question at its native window
 * on the main thread and carries the answer back to the test.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ruvi/windowfixture_test.hpp"

// Permission questions arrive as the web view asks them, on the main thread.
namespace ruvi::permissiontest {
namespace {

using testing::NativeOf;

class PermissionTest : public testing::WindowsFixture {
 protected:
  void SetUp() override {
    testing::WindowsFixture::SetUp();
    w_ = NewWindow({.Hidden = true, .Page = {.TrustedOrigins = {"https://app.example"}}});
  }
  bool ask(const std::vector<std::string>& kinds, const std::string& origin) {
    auto n = NativeOf(w_);
    bool granted = false;
    // The lambdas write granted by reference and it is read right after, so this relies on onMain
    // and FireNow having finished when they return.
    onMain([&] { n->FireNow([&](platform::WindowHandler& h) { granted = h.PermissionRequested(kinds, origin); }); });
    return granted;
  }
  std::shared_ptr<Window> w_;
};

TEST_F(PermissionTest, WithoutAHandlerTrustedOriginsAreGranted) {
  struct trustCase {
    std::string origin;
    bool granted;
  };
  const trustCase cases[] = {
      {"ruvi://localhost", true},
      {"https://app.example", true},
      {"https://evil.example", false},
      {"https://app.example:8443", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ask({"camera"}, c.origin), c.granted) << c.origin;
}

TEST_F(PermissionTest, ThePagesHandlerDecidesUntilItIsRemoved) {
  std::vector<PermissionRequest> seen;
  bool answer = false;
  w_->Page()->SetPermissionHandler([&](const PermissionRequest& r) {
    EXPECT_TRUE(isMainThread());
    seen.push_back(r);
    return answer;
  });
  EXPECT_FALSE(ask({"camera", "microphone"}, "ruvi://localhost"));
  answer = true;
  // The handler overrides trust both ways: it has just refused a trusted origin and now grants an
  // untrusted one.
  EXPECT_TRUE(ask({"microphone"}, "https://evil.example"));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].Permissions, (std::vector<Permission>{"camera", "microphone"}));
  EXPECT_EQ(seen[0].Origin, "ruvi://localhost");
  EXPECT_EQ(seen[1].Permissions, (std::vector<Permission>{"microphone"}));

  w_->Page()->SetPermissionHandler(nullptr);
  EXPECT_TRUE(ask({"camera"}, "ruvi://localhost"));
  EXPECT_FALSE(ask({"camera"}, "https://evil.example"));
  EXPECT_EQ(seen.size(), 2u);
}

}  // namespace
}  // namespace ruvi::permissiontest
