// The clipboard over the desktop's general pasteboard, which other applications share:
// lazy writes and their release, providing types on demand, reading item by item with
// conversions, flushing and withdrawing the application's own contents.
#include "ruvi/internal/darwin/clipboard.hpp"

#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/png.hpp"
#include "ruvi/testing/contract/contract.hpp"
#include "ruvi/testing/contract/otherapp.hpp"
#include "ruvi/internal/darwin/app.hpp"
#include "ruvi/internal/darwin/types.hpp"
#include "ruvi/internal/platform/errors.hpp"
#include "standin/objc/runtime.hpp"

namespace ruvi::darwin {
namespace {

namespace other = contract::otherapp;
using Formats = std::vector<transfer::Format>;
using Types = std::vector<std::vector<std::string>>;

// Pixels of a 2 × 1 image: red, blue.
constexpr std::uint8_t kPixels[] = {255, 0, 0, 255, 0, 0, 255, 255};

// Both pixels have alpha 255, so their premultiplied and straight values are the same and the
// result can be compared with what decodePNG returns. Tests call this again for the expected
// value, so they count on equal bytes from each call.
std::string pngBytes() {
  auto png = base::EncodePremultipliedPNG(kPixels, 2, 1, 8);
  return std::string(png->begin(), png->end());
}

// Goes through a temporary file because TIFFOpen takes a path. The process id in the name keeps
// test processes running side by side from writing the same file.
std::string tiffBytes() {
  const auto path = std::filesystem::path(::testing::TempDir()) / ("clip-" + std::to_string(::getpid()) + ".tiff");
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 2);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // RGB accounts for three of the four samples, so the fourth has to be declared as extra.
  // Unassociated alpha means that the colours are not multiplied by it.
  const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
  TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
  std::vector<std::uint8_t> row(std::begin(kPixels), std::end(kPixels));
  TIFFWriteScanline(tif, row.data(), 0, 0);
  // Closing writes the image directory, so the file is complete only from here on and must not be
  // read earlier.
  TIFFClose(tif);
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  std::filesystem::remove(path);
  return bytes;
}

// The pixels of PNG bytes (straight RGBA); empty when they do not decode.
std::vector<std::uint8_t> decodePNG(const std::string& bytes) {
  // libpng's simplified reader wants a zeroed struct with the version set before the first call.
  // The format is set after the header has been read and makes libpng convert whatever the file
  // holds to RGBA.
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) return {};
  img.format = PNG_FORMAT_RGBA;
  // The size follows from the header's dimensions and the chosen format: 2 × 1 pixels of 4 bytes
  // give 8 bytes here.
  std::vector<std::uint8_t> px(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) return {};
  return px;
}

// A lazy representation whose provider counts its runs.
transfer::Representation counted(std::string format, std::string bytes, std::shared_ptr<int> runs) {
  // The lambda shares the counter with the test, so runs are counted whichever copy of the
  // representation is read. A read answered from a remembered result leaves the count as it was.
  return transfer::Lazy(std::move(format), [bytes, runs]() -> base::Result<std::string> {
    ++*runs;
    return bytes;
  });
}

std::string readOne(const base::Result<transfer::Data>& d, std::string_view format) {
  return d ? d->Read(format).value_or("<none>") : "<error: " + d.error().Message() + ">";
}

// Starts each test on an empty pasteboard with no notices pending and checks at the end that the
// test left no Objective-C object alive. Tests therefore need not release what they autorelease,
// but whatever they own they must give up themselves.
class Pasteboard : public ::testing::Test {
 protected:
  void SetUp() override {
    contract::darwinWorld();  // the backend runs, as it does under the framework
    runInMode_ = reinterpret_cast<decltype(runInMode_)>(mustDlsym(libCoreFoundation(), "CFRunLoopRunInMode"));
    mode_ = constString(libCoreFoundation(), "kCFRunLoopDefaultMode");
    // Clear ends a write of this process that is still around, and the empty copy then puts
    // another application's contents in its place. Pumping delivers the notices both may have
    // queued, so none of them reaches the test.
    clip_.Clear();
    other::copy({});
    pump();
    // Counted only after the pump, since objects freed by late notices would otherwise make the
    // test look as if it had released too much. The pool opens after the count, so what the test
    // autoreleases is gone again when TearDown compares.
    live_ = ::objc::LiveObjects();
    pool_ = autoreleasePoolPush();
  }
  void TearDown() override {
    // Takes back a refusal that a test ended without using, so the next test's writes are not
    // affected.
    other::refuseWrites(0);
    clip_.Clear();
    pump();
    // The pool has to be drained before the comparison, or objects merely waiting in it would
    // count as left alive. The clearing and pumping before it let go of the last write's source.
    autoreleasePoolPop(pool_);
    EXPECT_EQ(::objc::LiveObjects(), live_) << "objects left alive";
  }

  // Lets the main run loop deliver what the pasteboard queued (its finished notices).
  void pump() {
    // With a time of 0 a pass handles what is ready and returns without waiting. Three passes give
    // work that was queued by an earlier pass a turn as well.
    for (int i = 0; i < 3; ++i) runInMode_(mode_, 0, 0);
  }

  Clipboard clip_;
  // CFRunLoopRunInMode, looked up at run time. Its parameters are the mode, the seconds to run and
  // whether to return after one handled source; nothing checks this type against the real
  // function.
  std::int32_t (*runInMode_)(objc::ID, double, unsigned char) = nullptr;
  objc::ID mode_;
  std::int64_t live_ = 0;
  void* pool_ = nullptr;
};

// --- writing -------------------------------------------------------------------------

TEST_F(Pasteboard, DataWithoutFormatsClearsAndReleasesAtOnce) {
  int first = 0, second = 0;
  ASSERT_TRUE(clip_.WriteData(transfer::TextData("x"), [&] { ++first; }).has_value());
  // An item without representations has nothing to offer, yet the write still succeeds and still
  // owes its callback.
  ASSERT_TRUE(clip_.WriteData(transfer::New(transfer::NewItem(std::vector<transfer::Representation>{})),
                              [&] { ++second; })
                  .has_value());
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(other::types(), Types{});
  // The first write's finished notice may arrive only now and must not run the callback again.
  pump();
  EXPECT_EQ(first, 1);
}

TEST_F(Pasteboard, ASecondWriteReleasesTheFirstBetweenClearingAndWriting) {
  std::vector<std::size_t> itemsAtRelease;
  // The callback records how many items the pasteboard holds when it runs. A release before the
  // clearing would still see "one", and a release after the writing would see "two"; both would
  // record 1 instead of 0.
  ASSERT_TRUE(clip_.WriteData(transfer::TextData("one"), [&] { itemsAtRelease.push_back(other::types().size()); })
                  .has_value());
  const auto before = other::changeCount();
  ASSERT_TRUE(clip_.WriteData(transfer::TextData("two"), nullptr).has_value());
  EXPECT_EQ(itemsAtRelease, std::vector<std::size_t>{0});  // cleared, the new item not yet there
  EXPECT_GT(other::changeCount(), before);
  EXPECT_EQ(other::read("public.utf8-plain-text"), "two");
  pump();
  EXPECT_EQ(itemsAtRelease.size(), 1u);
}

TEST_F(Pasteboard, ARefusedWriteNeverCallsBackAndLeavesThePasteboardEmpty) {
  int first = 0, refused = 0;
  ASSERT_TRUE(clip_.WriteData(transfer::TextData("one"), [&] { ++first; }).has_value());
  // Makes just the next write fail, so the write of "one" above has gone through.
  other::refuseWrites(1);
  auto st = clip_.WriteData(transfer::TextData("two"), [&] { ++refused; });
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "ruvi: cannot write pasteboard items");
  // The earlier contents are given up even though the new ones are refused: clearing comes first
  // and is not undone.
  EXPECT_EQ(first, 1);
  EXPECT_EQ(other::types(), Types{});
  // Clear and the finished notice are two ways by which a source gets released. Taking both shows
  // that the refused write left no source behind for either to find.
  clip_.Clear();
  pump();
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(clip_.Formats(), Formats{});
}

TEST_F(Pasteboard, ConveniencesWriteTheirTypes) {
  clip_.WriteText("plain");
  EXPECT_EQ(other::types(), (Types{{"public.utf8-plain-text"}}));
  EXPECT_EQ(clip_.ReadText(), "plain");

  clip_.WriteHTML("<i>x</i>");
  // HTML is offered as plain text too, and that text is the markup itself, not a version with the
  // tags removed.
  EXPECT_EQ(other::types(), (Types{{"public.html", "public.utf8-plain-text"}}));
  EXPECT_EQ(other::read("public.utf8-plain-text"), "<i>x</i>");
  EXPECT_EQ(clip_.ReadHTML(), "<i>x</i>");

  const std::string png = pngBytes();
  ASSERT_TRUE(clip_.WriteImage(platform::Bytes(png.begin(), png.end())).has_value());
  EXPECT_EQ(other::types(), (Types{{"public.png"}}));
  EXPECT_EQ(other::read("public.png"), pngBytes());
}

TEST_F(Pasteboard, BytesThatAreNoImageLeaveThePasteboardUntouched) {
  other::copy({{{"public.utf8-plain-text", "theirs"}}});
  // The change count moves with every clearing or writing, so an equal count afterwards shows that
  // the image was checked before the pasteboard was touched.
  const auto change = other::changeCount();
  auto st = clip_.WriteImage(platform::Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Is(platform::ErrInvalidImage));
  EXPECT_EQ(st.error().Message(), "ruvi: invalid image data");
  EXPECT_EQ(other::changeCount(), change);
  EXPECT_EQ(other::read("public.utf8-plain-text"), "theirs");
}

// --- providing -----------------------------------------------------------------------

TEST_F(Pasteboard, URLTypesGetTheFirstLineTrimmed) {
  const std::string list = "  https://a.example/x \r\nhttps://b.example/y\r\n";
  ASSERT_TRUE(clip_.WriteData(transfer::New(transfer::NewItem(transfer::Bytes("text/uri-list", list))), nullptr)
                  .has_value());
  EXPECT_EQ(other::types(), (Types{{"dev.ruvi.uri-list", "public.url"}}));
  EXPECT_EQ(other::read("public.url"), "https://a.example/x");
  EXPECT_EQ(other::read("dev.ruvi.uri-list"), list);
}

TEST_F(Pasteboard, FileListsAreOfferedUnderTheirThreeTypes) {
  auto files = transfer::FileData({"/tmp/a b.txt"});
  ASSERT_TRUE(files.has_value());
  ASSERT_TRUE(clip_.WriteData(*files, nullptr).has_value());
  // One file item carries two formats, and each is offered under two types: the file list under
  // the first two and the URI list under the last two. The order of the formats decides the order
  // of the types.
  EXPECT_EQ(other::types(), (Types{{"public.file-url", "dev.ruvi.file-list", "dev.ruvi.uri-list", "public.url"}}));
  EXPECT_EQ(other::read("public.file-url"), "file:///tmp/a%20b.txt");
  EXPECT_EQ(other::read("dev.ruvi.file-list"), "file:///tmp/a%20b.txt");
}

TEST_F(Pasteboard, ATypeTheItemCannotReadGetsNoData) {
  auto runs = std::make_shared<int>(0);
  // Fails each time it is asked. The other representation of the same item must stay readable all
  // the same.
  auto failing = transfer::Lazy("text/plain", []() -> base::Result<std::string> { return base::Fail("broken"); });
  ASSERT_TRUE(
      clip_.WriteData(transfer::New(transfer::NewItem(failing, counted("text/html", "<p>", runs))), nullptr).has_value());
  EXPECT_EQ(other::read("public.utf8-plain-text"), std::nullopt);
  EXPECT_EQ(other::read("public.html"), "<p>");
  EXPECT_EQ(other::read("public.html"), "<p>");
  // Two requests for the type, one run of the provider: the bytes of the first run serve the
  // second request.
  EXPECT_EQ(*runs, 1);
}

TEST_F(Pasteboard, AnotherAppsCopyReleasesAtTheNextCheck) {
  int released = 0;
  ASSERT_TRUE(clip_.WriteData(transfer::TextData("mine"), [&] { ++released; }).has_value());
  other::copy({{{"public.png", pngBytes()}, {"com.example.private", "?"}}});
  // Nothing has looked at the pasteboard since the other copy and the run loop has not turned, so
  // the source is still held.
  EXPECT_EQ(released, 0);
  // Formats compares the change count, finds that the contents are no longer ours and releases the
  // source before it reads. A type with no known format is listed under its own name.
  EXPECT_EQ(clip_.Formats(), (Formats{"image/png", "com.example.private"}));
  EXPECT_EQ(released, 1);
  pump();  // the pasteboard's own notice finds the source gone
  EXPECT_EQ(released, 1);
}

TEST_F(Pasteboard, TheFinishedNoticeReleasesTheSource) {
  int released = 0;
  ASSERT_TRUE(clip_.WriteData(transfer::TextData("mine"), [&] { ++released; }).has_value());
  other::copy({{{"public.html", "<b>"}}});
  // No clipboard call comes between the other copy and this pump, so the release counted below can
  // only come from the notice.
  pump();
  EXPECT_EQ(released, 1);
  EXPECT_EQ(clip_.Formats(), Formats{"text/html"});
  EXPECT_EQ(released, 1);
}

TEST_F(Pasteboard, ClearAndCloseReleaseWhateverHappenedMeanwhile) {
  int released = 0;
  ASSERT_TRUE(clip_.WriteData(transfer::TextData("mine"), [&] { ++released; }).has_value());
  other::copy({{{"public.html", "<b>"}}});
  // Clear does two things here: it releases the source, which had already lost the pasteboard, and
  // it empties the pasteboard although the contents are another application's.
  clip_.Clear();
  EXPECT_EQ(released, 1);
  EXPECT_EQ(other::types(), Types{});

  ASSERT_TRUE(clip_.WriteData(transfer::TextData("mine"), [&] { ++released; }).has_value());
  other::copy({{{"public.html", "<b>"}}});
  const auto change = other::changeCount();
  // Unlike Clear, Close leaves contents that are not ours alone. The source is released, but the
  // change count and the other application's HTML stay as they were.
  clip_.Close();
  EXPECT_EQ(released, 2);
  EXPECT_EQ(other::changeCount(), change);
  EXPECT_EQ(other::read("public.html"), "<b>");

  ASSERT_TRUE(clip_.WriteData(transfer::TextData("mine"), [&] { ++released; }).has_value());
  clip_.Close();  // still ours: withdrawn, so nobody is left with a promise
  EXPECT_EQ(released, 3);
  EXPECT_EQ(other::types(), Types{});
  pump();
  EXPECT_EQ(released, 3);
}

// --- reading -------------------------------------------------------------------------

TEST_F(Pasteboard, OwnContentsAreReadFromMemory) {
  auto runs = std::make_shared<int>(0);
  ASSERT_TRUE(clip_.WriteData(transfer::New(transfer::NewItem(counted("text/plain", "own", runs))), nullptr).has_value());
  EXPECT_EQ(clip_.Formats(), Formats{"text/plain"});
  // An empty request asks for every format the contents have.
  auto d = clip_.ReadData({});
  EXPECT_EQ(readOne(d, "text/plain"), "own");
  EXPECT_EQ(*runs, 1);
  EXPECT_EQ(other::read("public.utf8-plain-text"), "own");
  // Our own read ran the provider once, and the other application's request is answered with the
  // bytes remembered from it.
  EXPECT_EQ(*runs, 1);
}

TEST_F(Pasteboard, TextArrivesAsUTF8) {
  // The length is given because the text has zero bytes in it, at which a plain C string would
  // end. The last four bytes are the surrogate pair D83D DE00, that is U+1F600, which becomes the
  // four UTF-8 bytes f0 9f 98 80.
  const std::string utf16le("h\0\xe9\0\x3d\xd8\x00\xde", 8);  // "hé😀"
  // The mark FE FF says big-endian, so 00 68 is "h". The mark itself must not turn up in the text.
  const std::string external("\xfe\xff\0h", 4);               // big-endian with its mark
  const struct {
    const char* type;
    std::string bytes, text;
  } cases[] = {
      {"public.utf16-plain-text", utf16le, "h\xc3\xa9\xf0\x9f\x98\x80"},
      {"public.utf16-external-plain-text", external, "h"},
      {"NSStringPboardType", "legacy", "legacy"},
      {"public.plain-text", "plain", "plain"},
  };
  for (const auto& c : cases) {
    other::copy({{{c.type, c.bytes}}});
    EXPECT_EQ(clip_.Formats(), Formats{"text/plain"}) << c.type;
    // The read asks for the framework's format, not for the pasteboard type; choosing the type and
    // converting its bytes is the clipboard's work.
    EXPECT_EQ(readOne(clip_.ReadData({"text/plain"}), "text/plain"), c.text) << c.type;
  }
}

TEST_F(Pasteboard, TIFFIsReadAsPNG) {
  other::copy({{{"public.tiff", tiffBytes()}}});
  EXPECT_EQ(clip_.Formats(), Formats{"image/png"});
  const std::string png = readOne(clip_.ReadData({"image/png"}), "image/png");
  // Pixels are compared rather than bytes, because the PNG is newly encoded and its compression is
  // not part of what the read promises.
  EXPECT_EQ(decodePNG(png), std::vector<std::uint8_t>(std::begin(kPixels), std::end(kPixels)));
  auto image = clip_.ReadImage();
  EXPECT_EQ(decodePNG(std::string(image.begin(), image.end())), std::vector<std::uint8_t>(std::begin(kPixels), std::end(kPixels)));

  // Both types map to image/png, so the format is listed once, and a read has to give the bytes
  // offered as public.png.
  other::copy({{{"public.png", pngBytes()}, {"public.tiff", tiffBytes()}}});
  EXPECT_EQ(clip_.Formats(), Formats{"image/png"});
  EXPECT_EQ(readOne(clip_.ReadData({"image/png"}), "image/png"), pngBytes());

  // The first four bytes are a valid little-endian TIFF signature and the rest is not, so the type
  // is accepted and the conversion is what fails. The length 11 keeps the zero byte inside.
  // ReadData reports the error; ReadImage can only answer with no bytes.
  other::copy({{{"public.tiff", std::string("II*\0garbage", 11)}}});
  auto broken = clip_.ReadData({"image/png"});
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().Message(), "ruvi: cannot convert clipboard image");
  EXPECT_TRUE(clip_.ReadImage().empty());
}

TEST_F(Pasteboard, FilenamesAreAFileList) {
  other::copy({{{"NSFilenamesPboardType", "/tmp/a b\n/tmp/c\n"}}});
  EXPECT_EQ(clip_.Formats(), (Formats{"application/x-ruvi-file-list", "text/uri-list"}));
  auto d = clip_.ReadData({"application/x-ruvi-file-list", "text/uri-list"});
  // The paths become percent-encoded file URLs joined by CRLF, with no line end after the last
  // one. Both formats are made from the same list and read the same.
  EXPECT_EQ(readOne(d, "application/x-ruvi-file-list"), "file:///tmp/a%20b\r\nfile:///tmp/c");
  EXPECT_EQ(readOne(d, "text/uri-list"), "file:///tmp/a%20b\r\nfile:///tmp/c");

  // One relative path fails the whole read; the valid path beside it is not returned alone. The
  // error is the one FileData gives for that path.
  other::copy({{{"NSFilenamesPboardType", "/tmp/a\nrelative/b\n"}}});
  auto bad = clip_.ReadData({"text/uri-list"});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Message(), transfer::FileData({"relative/b"}).error().Message());
}

TEST_F(Pasteboard, FileReferenceURLsBecomePathURLs) {
  const auto path = std::filesystem::path(::testing::TempDir()) / ("clip-ref-" + std::to_string(::getpid()));
  // The file has to exist, since a reference URL names a file on disk and not a path. The
  // temporary stream closes at the end of the statement, so the file is complete before it is
  // used.
  std::ofstream(path) << "x";
  const std::string ref = goString(send(send(fileURL(path.string()), "fileReferenceURL"), "absoluteString"));
  // Without this the test could pass on an ordinary path URL and prove nothing about resolving
  // references.
  ASSERT_TRUE(ref.starts_with("file:///.file/")) << ref;
  // The zero byte at the end must be gone from the result as well, since the expected URL has
  // none.
  other::copy({{{"public.file-url", ref + std::string(1, '\0')}}});
  EXPECT_EQ(readOne(clip_.ReadData({"application/x-ruvi-file-list"}), "application/x-ruvi-file-list"),
            transfer::FileURL(path.string()));
  std::filesystem::remove(path);
}

TEST_F(Pasteboard, EachFormatOnceAndItemsWithoutThemLeftOut) {
  // Three items, of which the second has neither requested format. It is dropped rather than kept
  // as an empty item, so two remain.
  other::copy({{{"public.html", "<a>"}}, {{"public.png", "png"}}, {{"public.html", "<b>"}, {"public.utf8-plain-text", "b"}}});
  auto d = clip_.ReadData({"text/html", "text/plain", "text/html"});
  ASSERT_TRUE(d.has_value());
  ASSERT_EQ(d->Items().size(), 2u);
  EXPECT_EQ(d->Items()[0].Formats(), Formats{"text/html"});
  // The repeated text/html in the request adds nothing, and the order is that of the request.
  EXPECT_EQ(d->Items()[1].Formats(), (Formats{"text/html", "text/plain"}));

  // Asking for a format that no item has is an error, not an empty result.
  auto none = clip_.ReadData({"application/pdf"});
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(none.error().Is(transfer::ErrUnavailable));
}

TEST_F(Pasteboard, RepresentationsUpTo64MiB) {
  // One item built once and grown in place: each copy of 64 MiB costs the test
  // a fresh mapping of that size.
  std::vector<other::PasteboardItem> items(1);
  // Exactly 64 × 1048576 = 67108864 bytes, the largest size still accepted.
  items[0].emplace_back("public.html", std::string(kMaxClipboardRepresentation, 'x'));
  other::copy(items);
  auto d = clip_.ReadData({"text/html"});
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->Read("text/html")->size(), kMaxClipboardRepresentation);
  // One byte over the limit. The type is the same, so size alone makes the difference.
  items[0][0].second.push_back('x');
  other::copy(items);
  auto over = clip_.ReadData({"text/html"});
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().Message(), "ruvi: clipboard representation exceeds 64 MiB");
  other::copy({});
}

TEST_F(Pasteboard, AChangeDuringTheReadFailsIt) {
  other::copy({{{"public.html", "<a>"}}});
  // Arranges for the pasteboard to change while the next read is under way, as another
  // application's copy could. The read must then fail rather than mix old and new contents.
  other::changeDuringNextRead();
  auto d = clip_.ReadData({"text/html"});
  ASSERT_FALSE(d.has_value());
  EXPECT_TRUE(d.error().Is(platform::ErrClipboardChanged));
  // The failure belongs to that one read; asking again works.
  EXPECT_EQ(readOne(clip_.ReadData({"text/html"}), "text/html"), "<a>");
}

TEST_F(Pasteboard, NothingAskedOfAnEmptyPasteboard) {
  // With no formats named there is nothing that could be unavailable, so an empty pasteboard gives
  // empty data and no error.
  auto d = clip_.ReadData({});
  ASSERT_TRUE(d.has_value());
  EXPECT_TRUE(d->Empty());
  EXPECT_EQ(clip_.AvailableFormats(), std::vector<std::string>{});
}

TEST_F(Pasteboard, MarkersAndBrokenFormatsAreNeverListed) {
  // Two types that must not appear as formats: the framework's own drag marker and an encoded name
  // that is no valid format. AvailableFormats still shows them, because it lists the raw
  // pasteboard types.
  other::copy({{{macType(transfer::kDragSession), "session"},
                {"dev.ruvi.mime.612f0a62", "line feed"},
                {"public.html", "<a>"}}});
  EXPECT_EQ(clip_.Formats(), Formats{"text/html"});
  EXPECT_EQ(clip_.AvailableFormats(),
            (std::vector<std::string>{macType(transfer::kDragSession), "dev.ruvi.mime.612f0a62", "public.html"}));
  // Asking for everything follows the same filter as Formats, so the marker's bytes never reach
  // the caller as data.
  auto d = clip_.ReadData({});
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->Formats(), Formats{"text/html"});
}

// --- flushing ------------------------------------------------------------------------

TEST_F(Pasteboard, FlushWithoutOwnContentsChangesNothing) {
  other::copy({{{"public.html", "<a>"}}});
  const auto change = other::changeCount();
  // Flushing with nothing of our own is a success, and the contents of others are not rewritten.
  EXPECT_TRUE(clip_.Flush().has_value());
  EXPECT_EQ(other::changeCount(), change);
}

TEST_F(Pasteboard, FlushedContentsOutliveTheProviders) {
  auto runs = std::make_shared<int>(0);
  int released = 0;
  // Two formats that are offered under three types. The count of 2 further down shows that the URI
  // list's provider ran once for both of its types.
  auto data = transfer::New(transfer::NewItem(counted("text/plain", "text", runs), counted("text/uri-list", "https://x.example/\r\nhttps://y.example/", runs)));
  ASSERT_TRUE(clip_.WriteData(data, [&] { ++released; }).has_value());
  ASSERT_TRUE(clip_.Flush().has_value());
  // Once flushed, the pasteboard holds the bytes themselves, so the source is released at once and
  // not when the contents are replaced.
  EXPECT_EQ(released, 1);
  EXPECT_EQ(*runs, 2);
  EXPECT_EQ(other::types(), (Types{{"public.utf8-plain-text", "dev.ruvi.uri-list", "public.url"}}));
  EXPECT_EQ(other::read("public.utf8-plain-text"), "text");
  EXPECT_EQ(other::read("public.url"), "https://x.example/");
  EXPECT_EQ(other::read("dev.ruvi.uri-list"), "https://x.example/\r\nhttps://y.example/");
  // The contents no longer count as our own and are mapped back from their types; the two URL
  // types together give text/uri-list once.
  EXPECT_EQ(clip_.Formats(), (Formats{"text/plain", "text/uri-list"}));
  clip_.Close();  // nothing of ours left to withdraw
  EXPECT_EQ(other::read("public.utf8-plain-text"), "text");
  EXPECT_EQ(released, 1);
}

TEST_F(Pasteboard, AProviderErrorKeepsTheContentsOwned) {
  int released = 0;
  auto failing = transfer::Lazy("text/plain", []() -> base::Result<std::string> { return base::Fail("no text today"); });
  ASSERT_TRUE(clip_.WriteData(transfer::New(transfer::NewItem(failing)), [&] { ++released; }).has_value());
  const auto change = other::changeCount();
  // The provider fails before the pasteboard is touched, so the change count stays and the lazily
  // offered contents remain in place, still owned.
  auto st = clip_.Flush();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "no text today");
  EXPECT_EQ(released, 0);
  EXPECT_EQ(other::changeCount(), change);
  EXPECT_EQ(clip_.Formats(), Formats{"text/plain"});
  // The callback is still owed after the failed flush and runs when the contents are withdrawn.
  clip_.Clear();
  EXPECT_EQ(released, 1);
}

TEST_F(Pasteboard, ARefusedFlushStillReleases) {
  int released = 0;
  ASSERT_TRUE(clip_.WriteData(transfer::TextData("t"), [&] { ++released; }).has_value());
  // Here the providers succeed and the pasteboard refuses the finished items. Unlike after a
  // provider's error, the source does not survive this, so the callback runs even though Flush
  // fails.
  other::refuseWrites(1);
  auto st = clip_.Flush();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "ruvi: cannot persist pasteboard items");
  EXPECT_EQ(released, 1);
}

}  // namespace
}  // namespace ruvi::darwin
