// What stands at a dictionary's path in the dictionary folder may be anything the
// user put there: no kind of file holds the open up.

#include <gtest/gtest.h>

#include <string>

#include "base/hostilefiletest.hpp"
#include "base/tempdir.hpp"
#include "internal/core/dict.hpp"

namespace zindrel::core {
namespace {

namespace hf = base::hostilefiletest;

TEST(DictOpen, WhatIsNoRegularFileFailsAtOnceNamingThePath) {
  for (hf::Kind kind : hf::kKinds) {
    SCOPED_TRACE(hf::Name(kind));
    base::TempDir dir;
    const std::string path = (dir.path / "en.zrd").string();
    hf::Make(kind, path);
    base::Result<std::unique_ptr<Dict>> d = base::Fail("not run");
    ASSERT_TRUE(hf::EndsPromptly([&] { d = OpenDict(path); }, {path}));
    ASSERT_FALSE(d);
    EXPECT_NE(d.error().Message().find(path), std::string::npos) << d.error().Message();
  }
}

}  // namespace
}  // namespace zindrel::core
