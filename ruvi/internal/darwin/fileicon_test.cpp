// Files' icons as PNG: the icon theme's images drawn into sRGB bitmaps.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/hostilefiletest.hpp"
#include "ruvi/testing/contract/contract.hpp"
#include "ruvi/internal/darwin/app.hpp"

namespace ruvi::darwin {
namespace {

namespace fs = std::filesystem;

struct Decoded {
  int width = 0, height = 0;
  // Tells whether the PNG itself stored an alpha channel; premultiplied has four bytes a pixel
  // either way, so it can't show that.
  bool alpha = false;
  std::vector<std::uint8_t> premultiplied;  // RGBA
};

// A PNG's pixels, premultiplied (how any drawing keeps them), or none.
std::optional<Decoded> decode(std::span<const std::uint8_t> bytes) {
  // libpng's simplified reader needs a zeroed struct with the version set before the first call.
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) return std::nullopt;
  // The alpha flag has to be read here, because the next line replaces the file's own format with
  // the one wanted for output.
  Decoded d{static_cast<int>(img.width), static_cast<int>(img.height), (img.format & PNG_FORMAT_FLAG_ALPHA) != 0, {}};
  img.format = PNG_FORMAT_RGBA;
  // The size follows from the format just set: 48 by 48 pixels at 4 bytes each make 9216 bytes.
  d.premultiplied.resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, d.premultiplied.data(), 0, nullptr)) return std::nullopt;
  for (std::size_t i = 0; i < d.premultiplied.size(); i += 4) {
    const unsigned a = d.premultiplied[i + 3];
    // Adding 127 rounds to the nearest value: colour 200 at alpha 128 gives (25600 + 127) / 255 =
    // 100. At alpha 0 every colour becomes 0, so images that differ only under clear pixels
    // compare equal.
    for (int k = 0; k < 3; ++k) d.premultiplied[i + k] = static_cast<std::uint8_t>((d.premultiplied[i + k] * a + 127) / 255);
  }
  return d;
}

// A file that can't be opened gives an empty vector, which decode turns into none, so the caller's
// assertion fails instead of comparing nothing.
std::vector<std::uint8_t> fileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

class FileIcons : public ::testing::Test {
 protected:
  void SetUp() override {
    shell_ = &contract::darwinWorld().backend().Shell();
    // The process id keeps test processes running at the same time out of each other's directory.
    dir_ = fs::path(::testing::TempDir()) / ("ruvi-icons-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The temporary stream is closed at the end of this statement, so the text is on disk before a
    // test asks for the icon.
    std::ofstream(dir_ / "notes.txt") << "plain words\n";
  }
  void TearDown() override { fs::remove_all(dir_); }

  platform::Shell* shell_ = nullptr;
  fs::path dir_;
};

TEST_F(FileIcons, TextFileAtTheThemesOwnSizeIsItsIcon) {
  const auto png = shell_->FileIcon((dir_ / "notes.txt").string(), 48);
  ASSERT_TRUE(png.has_value()) << png.error().Message();
  const auto got = decode(*png);
  // Needs the Adwaita icon theme installed at this path.
  const auto theme = decode(fileBytes("/usr/share/icons/Adwaita/48x48/mimetypes/text-x-generic.png"));
  ASSERT_TRUE(got && theme);
  EXPECT_EQ(got->width, 48);
  EXPECT_EQ(got->height, 48);
  // Compares pixels, not files, so the two PNGs may be encoded differently.
  EXPECT_TRUE(got->premultiplied == theme->premultiplied);
}

TEST_F(FileIcons, ScaledIconIsAnSRGBSquareWithAlpha) {
  // The theme has no 64-pixel text icon: a larger one is drawn smaller.
  const auto png = shell_->FileIcon((dir_ / "notes.txt").string(), 64);
  ASSERT_TRUE(png.has_value()) << png.error().Message();
  const auto got = decode(*png);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->width, 64);
  EXPECT_EQ(got->height, 64);
  EXPECT_TRUE(got->alpha);
  const std::string bytes(png->begin(), png->end());
  // PNG chunk names are stored as plain ASCII, so a search of the raw bytes finds this one.
  EXPECT_NE(bytes.find("sRGB"), std::string::npos);  // the colour space is stated
  // Something was drawn, and the corners stay clear.
  unsigned opaque = 0;
  // Starting at 3 in steps of 4 visits the alpha bytes alone, and each comparison adds 0 or 1.
  for (std::size_t i = 3; i < got->premultiplied.size(); i += 4) opaque += got->premultiplied[i] == 255;
  // At least 1025 of the 4096 pixels must be fully opaque.
  EXPECT_GT(opaque, 64u * 64u / 4);
  EXPECT_EQ(got->premultiplied[3], 0);
}

TEST_F(FileIcons, LinksResolveAndFailuresNameThePath) {
  // The link's own name would make it an image; its target is text.
  fs::create_symlink(dir_ / "notes.txt", dir_ / "picture.png");
  const auto viaLink = shell_->FileIcon((dir_ / "picture.png").string(), 32);
  const auto direct = shell_->FileIcon((dir_ / "notes.txt").string(), 32);
  ASSERT_TRUE(viaLink.has_value() && direct.has_value());
  EXPECT_EQ(*viaLink, *direct);

  const auto missing = shell_->FileIcon((dir_ / "missing.txt").string(), 32);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(), "lstat " + (dir_ / "missing.txt").string() + ": No such file or directory");
  fs::create_symlink(dir_ / "gone.txt", dir_ / "dangling.txt");
  const auto dangling = shell_->FileIcon((dir_ / "dangling.txt").string(), 32);
  ASSERT_FALSE(dangling.has_value());
  // The message carries the link's target, not the link, so the link was followed before the
  // lookup failed.
  EXPECT_EQ(dangling.error().Message(), "lstat " + (dir_ / "gone.txt").string() + ": No such file or directory");

  const auto theme = mustDlsymAs<void (*)(const char*)>(libAppKit(), "zrak_set_icon_theme");
  fs::create_directories(dir_ / "empty-theme");
  theme((dir_ / "empty-theme").c_str());
  const auto none = shell_->FileIcon((dir_ / "picture.png").string(), 32);
  // Undone before the assertions, since a failing ASSERT leaves the test at once and later tests
  // would keep the empty theme.
  theme(nullptr);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Message(), "ruvi: no icon for \"" + (dir_ / "notes.txt").string() + "\"");
}

// Whatever kind of file a path names, its icon comes at once: a FIFO is never
// opened to look at its first bytes.
TEST_F(FileIcons, AnyKindOfFileHasAnIconAtOnce) {
  namespace hf = base::hostilefiletest;
  for (hf::Kind kind : hf::kKinds) {
    SCOPED_TRACE(hf::Name(kind));
    const std::string path = (dir_ / "thing").string();
    // Each kind reuses the same name, so the previous one has to go first, even if it was a
    // directory.
    fs::remove_all(path);
    hf::Make(kind, path);
    // Starts as a failure, so a call that never assigned a result can't pass the check below.
    base::Result<platform::Bytes> png = base::Fail("not run");
    ASSERT_TRUE(hf::EndsPromptly([&] { png = shell_->FileIcon(path, 32); }, {path}));
    ASSERT_TRUE(png.has_value()) << png.error().Message();
    EXPECT_TRUE(decode(*png));
  }
}

TEST_F(FileIcons, OpenApplicationOpensTheBundlesPath) {
  const auto request = mustDlsymAs<const char* (*)(std::size_t)>(libAppKit(), "zrd_open_request");
  fs::create_directories(dir_ / "Tool.app" / "Contents");
  ASSERT_TRUE(shell_->OpenApplication((dir_ / "Tool.app").string()).has_value());
  std::size_t n = 0;
  while (request(n)) ++n;
  // The log may hold requests from earlier tests, so only the last is checked: with three entries
  // the loop stops at n = 3 and the newest is index 2.
  ASSERT_GT(n, 0u);
  EXPECT_EQ(std::string(request(n - 1)), "file://" + (dir_ / "Tool.app").string() + "/");
  const auto missing = shell_->OpenApplication((dir_ / "Gone.app").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(), "ruvi: cannot open \"" + (dir_ / "Gone.app").string() + "\"");
}

}  // namespace
}  // namespace ruvi::darwin
