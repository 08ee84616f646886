/*
 * Builds small old bundles on disk, assembles delta files from hand-made or diffed entries,
 * applies them and compares the resulting tree, bytes, modes and error messages. Whole-delta tests
 * go through Bundles, whose Apply names 0.9.0 as the target; the Patch tests skip the file system
 * and feed a block straight to Patch through a limitWriter over a string. The malformed cases are
 * split by phase: an index error must leave no new folder, while an error in a file's content or
 * in a link may leave a partial one. Random content comes from fixed seeds, so inputs repeat from
 * run to run.
 */
#include "ruvi/internal/update/delta.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <random>

#include <gtest/gtest.h>

#include "base/hostilefiletest.hpp"
#include "ruvi/internal/update/delta_test.hpp"
#include "ruvi/internal/update/root.hpp"
#include "ruvi/internal/update/update_test.hpp"
#include "ruvi/internal/update/updatetest.hpp"

namespace ruvi::update {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test::DeltaWriter;
using test::PatchBlock;
using test::Triple;

// The generator's output for a given seed is fixed by the C++ standard, so a failing case can be
// repeated. The cast keeps the low byte of each 32-bit number.
std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(g());
  return s;
}

// An existing file is truncated and rewritten, which the cases that change an installed file
// depend on. The stream is a temporary, so it is flushed and closed before the mode is set, and
// setting the mode explicitly keeps it independent of the umask.
void writeFile(const fs::path& p, std::string_view bytes, fs::perms mode = fs::perms(0644)) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
  fs::permissions(p, mode);
}

// lstat reports on a link itself and not on its target. The mask drops the file type and keeps the
// permission, set-id and sticky bits.
mode_t modeOf(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// The installed bundle 0.8.1 and the files of 0.9.0.
const std::string kBig = randomBytes(100 * 1024, 1);
// The new text is longer than the old, so its patch needs both kinds of data: diff bytes over the
// old length and extra bytes for the rest.
const std::string kPlistOld = "<plist><version>0.8.1</version></plist>\n";
const std::string kPlistNew = "<plist><version>0.9.0</version><extra>yes</extra></plist>\n";
// appNew is the first 2000 of these 3000 bytes, so its patch is the single triple {2000, 0, 0}: it
// stops before the end of the old file and has no extra bytes.
const std::string kAppOld = randomBytes(3000, 2);

// XOR with a nonzero value changes each byte it touches. With DiffPatch's pieces of 40,000 the
// 102,400 common bytes become triples of 40,000, 40,000 and 22,400, and the 13-byte tail a fourth
// triple of extra bytes.
std::string bigNew() {
  std::string s = kBig;
  for (std::size_t i = 0; i < s.size(); i += 997) s[i] = static_cast<char>(s[i] ^ 0x5a);
  return s + "appended tail";
}
std::string appNew() { return kAppOld.substr(0, 2000); }

// tmp must stay the first member, since old and neu are built from its path. The constructor fills
// old only; neu must not exist before Apply, because an existing output folder is an error.
struct Bundles {
  test::TempDir tmp;
  fs::path old = tmp.path / "old", neu = tmp.path / "new";
  Bundles() {
    writeFile(old / "Contents/Info.plist", kPlistOld);
    writeFile(old / "Contents/MacOS/app", kAppOld, fs::perms(0755));
    writeFile(old / "Contents/Resources/big.bin", kBig);
    writeFile(old / "Contents/Resources/same.txt", "unchanged\n");
    writeFile(old / "Contents/Resources/gone.txt", "dropped\n");
    fs::create_symlink("MacOS", old / "Contents/Current");
  }
  // The helper takes the output folder as one path, where the function in the header wants an open
  // parent folder and a name. Only the installed version can be varied.
  base::Status Apply(const std::string& bytes, std::string_view from = "0.8.1") const {
    BytesReaderAt r(bytes);
    return test::ApplyDelta(r, static_cast<std::int64_t>(bytes.size()), from, "0.9.0", old.string(), neu.string());
  }
};

// The writer of the delta from 0.8.1 to 0.9.0.
DeltaWriter fullDelta() {
  // The order is deliberate: big.bin comes before the entry of its folder Contents, so missing
  // parents have to be made on the way and a folder entry must accept one that is already there.
  // copy.txt reads its old file through the old bundle's link Current. gone.txt has no entry,
  // which is how a file is dropped.
  DeltaWriter w;
  w.Patched("Contents/Resources/big.bin", "Contents/Resources/big.bin", kBig, bigNew())
      .Dir("Contents")
      .Patched("Contents/Info.plist", "Contents/Info.plist", kPlistOld, kPlistNew)
      .Patched("Contents/MacOS/app", "Contents/MacOS/app", kAppOld, appNew(), 0755)
      .Unchanged("Contents/Resources/same.txt", "Contents/Resources/same.txt", "unchanged\n")
      .Unchanged("Contents/Resources/copy.txt", "Contents/Current/app", kAppOld)
      .Literal("Contents/Resources/new.txt", "a new file\n")
      .Literal("Contents/Resources/empty", "")
      .Literal("Contents/Resources/nomode", "owner write only", std::nullopt)
      .Dir("Contents/Plugins/none")
      .Link("Contents/Current", "MacOS")
      .Link("Contents/Resources/up", "..");
  return w;
}

TEST(ApplyDelta, RoundTrip) {
  Bundles b;
  // The modes checked below depend on the umask, which belongs to the whole process. It is put
  // back before the first assertion, because a failing ASSERT leaves the function and would
  // otherwise carry 022 into later tests.
  const mode_t saved = ::umask(022);
  auto st = b.Apply(fullDelta().Bytes());
  ::umask(saved);
  ASSERT_TRUE(st) << st.error().Message();
  // MacOS, Resources and Plugins have no entry of their own and must still appear, made as parents
  // of other entries. gone.txt must be missing.
  EXPECT_EQ(test::Tree(b.neu), (std::vector<std::string>{
                                   "Contents/",
                                   "Contents/Current -> MacOS",
                                   "Contents/Info.plist",
                                   "Contents/MacOS/",
                                   "Contents/MacOS/app",
                                   "Contents/Plugins/",
                                   "Contents/Plugins/none/",
                                   "Contents/Resources/",
                                   "Contents/Resources/big.bin",
                                   "Contents/Resources/copy.txt",
                                   "Contents/Resources/empty",
                                   "Contents/Resources/new.txt",
                                   "Contents/Resources/nomode",
                                   "Contents/Resources/same.txt",
                                   "Contents/Resources/up -> ..",
                               }));
  const fs::path c = b.neu / "Contents";
  EXPECT_EQ(test::ReadFile(c / "Resources/big.bin"), bigNew());
  EXPECT_EQ(test::ReadFile(c / "Info.plist"), kPlistNew);
  EXPECT_EQ(test::ReadFile(c / "MacOS/app"), appNew());
  EXPECT_EQ(test::ReadFile(c / "Resources/same.txt"), "unchanged\n");
  EXPECT_EQ(test::ReadFile(c / "Resources/copy.txt"), kAppOld);
  EXPECT_EQ(test::ReadFile(c / "Resources/new.txt"), "a new file\n");
  EXPECT_EQ(test::ReadFile(c / "Resources/empty"), "");
  EXPECT_EQ(modeOf(c / "MacOS/app"), 0755u);
  EXPECT_EQ(modeOf(c / "Info.plist"), 0644u);
  // The entry has no mode member, which reads as 0; the file still ends up with the owner's write
  // bit.
  EXPECT_EQ(modeOf(c / "Resources/nomode"), 0200u);
  // Folder entries in this delta carry no mode, so these two expect 0755 under the umask set
  // above.
  EXPECT_EQ(modeOf(b.neu), 0755u);
  EXPECT_EQ(modeOf(c / "Plugins"), 0755u);

  // The output folder must be new.
  st = b.Apply(fullDelta().Bytes());
  // The first run left the folder in place, so the same valid delta now has to fail, with a
  // message that gives the full path.
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "mkdir " + b.neu.string() + ": File exists");
}

// A delta with one entry (and its block) after the round-trip's first.
std::string withEntry(json e, std::string_view block = {}) {
  // The valid entry in front means the tested entry is never the first: its data starts after
  // another block, and a check made only while building would already have written a.txt. The case
  // "same path twice" collides with this entry.
  DeltaWriter w;
  w.Literal("Contents/a.txt", "a");
  w.Raw(std::move(e), block);
  return w.Bytes();
}

TEST(ApplyDelta, FirstPhaseWritesNothing) {
  const std::string good = fullDelta().Bytes();
  const std::string damaged = "damaged delta update";
  struct Case {
    const char* name;
    std::string bytes;
    std::string want;
  };
  // Nine bytes of 0x80 carry 63 zero bits and ask for more, so the tenth has room for bit 63
  // alone. Its value 2 would set bit 64, an overflow.
  std::string tenth = "ruvi delta 1\n" + std::string(9, '\x80') + "\x02";
  // Spaces after "{}" are valid JSON, so this index is exactly 16 MiB and still parses. It then
  // fails on its empty version names, which shows it was read; one more space takes it over the
  // limit and gives the damaged error.
  std::string big = std::string(16u << 20, ' ');
  big.replace(0, 2, "{}");
  std::string bigger = big + " ";
  // Size and hash are right for "x", so the only thing wrong is that the entry gives neither an
  // old file nor data to make it from.
  json badEntry = {{"path", "Contents/x"}, {"size", 1}, {"sha256", test::HexSHA256("x")}};
  // Each case breaks one rule. The strings with a NUL are built with an explicit length, since a
  // plain literal would end at the NUL. For links the depth counts: from a/l one ".." reaches the
  // top of the bundle and the second leaves it, while from l at the top a single ".." is already
  // outside.
  const Case cases[] = {
      {"12 bytes", "ruvi delta 1", "not a delta update"},
      {"another digit", "ruvi delta 2\n" + good.substr(13), "not a delta update"},
      {"tenth varint byte above 1", tenth + std::string(30, 'x'), damaged},
      {"varint cut off", "ruvi delta 1\n\x80", damaged},
      {"index length past the end", "ruvi delta 1\n" + test::Uvarint(100) + std::string(99, 'x'), damaged},
      {"index of 16 MiB is read", DeltaWriter::Assemble(test::RawDeflate(big), ""), "the delta updates  to , not 0.8.1 to 0.9.0"},
      {"index past 16 MiB", DeltaWriter::Assemble(test::RawDeflate(bigger), ""), damaged},
      {"bad JSON", DeltaWriter::Assemble(test::RawDeflate("{\"from\":"), ""), damaged},
      {"index not DEFLATE", DeltaWriter::Assemble("\xff\xff\xff", ""), damaged},
      {"wrong member type", DeltaWriter::Assemble(test::RawDeflate(R"({"from":1})"), ""), damaged},
      {"other versions", DeltaWriter("0.8.0").Bytes(), "the delta updates 0.8.0 to 0.9.0, not 0.8.1 to 0.9.0"},
      {"one byte too many", good + "x", damaged},
      {"one byte too few", good.substr(0, good.size() - 1), damaged},
      {"same path twice", withEntry({{"path", "Contents/a.txt"}, {"dir", true}}), damaged},
      {"folder with size 1", withEntry({{"path", "Contents/d"}, {"dir", true}, {"size", 1}}), damaged},
      {"folder with from", withEntry({{"path", "Contents/d"}, {"dir", true}, {"from", "x"}}), damaged},
      {"link with data", withEntry({{"path", "Contents/l"}, {"link", "x"}, {"data", 1}}, "x"), damaged},
      {"negative data", withEntry({{"path", "Contents/x"}, {"from", "x"}, {"data", -1}}), damaged},
      {"negative size", withEntry({{"path", "Contents/x"}, {"from", "x"}, {"size", -1}}), damaged},
      {"neither from nor data", withEntry(badEntry), damaged},
      {"data past the end", withEntry({{"path", "Contents/x"}, {"from", "x"}, {"data", 2}}, "x"), damaged},
      {"path .", withEntry({{"path", "."}, {"dir", true}}), damaged},
      {"path with ..", withEntry({{"path", "Contents/../x"}, {"dir", true}}), damaged},
      {"path ..", withEntry({{"path", ".."}, {"dir", true}}), damaged},
      {"absolute path", withEntry({{"path", "/x"}, {"dir", true}}), damaged},
      {"empty element", withEntry({{"path", "a//b"}, {"dir", true}}), damaged},
      {"empty path", withEntry({{"dir", true}}), damaged},
      {"NUL in a path", withEntry({{"path", std::string("Contents\0x", 10)}, {"dir", true}}), damaged},
      {"NUL in from", withEntry({{"path", "Contents/x"}, {"from", std::string("Contents/Info.plist\0x", 21)}}), damaged},
      {"from with ..", withEntry({{"path", "Contents/x"}, {"from", "../x"}}), damaged},
      {"link ../..", withEntry({{"path", "a/l"}, {"link", "../.."}}), "delta update link \"a/l\" points outside the app"},
      {"absolute link", withEntry({{"path", "l"}, {"link", "/etc"}}), "delta update link \"l\" points outside the app"},
      {"link .. at the top", withEntry({{"path", "l"}, {"link", ".."}}), "delta update link \"l\" points outside the app"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bundles b;
    auto st = b.Apply(c.bytes);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), c.want);
    // This is the point of the test: the check of the whole file comes before the new folder is
    // even made.
    EXPECT_FALSE(fs::exists(b.neu));
  }
  // A link a/l -> ".." stays inside.
  Bundles b;
  auto st = b.Apply(withEntry({{"path", "a/l"}, {"link", ".."}}));
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(fs::read_symlink(b.neu / "a/l"), "..");
}

// The index of each delta here passes the first phase, so the fault shows only when the entry's
// bytes are made or its old file is opened.
TEST(ApplyDelta, SecondPhaseChecksEveryFile) {
  const std::string wrong = "the delta update made Contents/x wrong";
  struct Case {
    const char* name;
    std::function<std::string()> delta;
    // Runs on the old bundle before the update and may be null when the installed files stay as
    // they are.
    std::function<void(const fs::path& old)> change;  // of the old bundle
    std::string want;
  };
  // In the folder and pipe cases the size is 0 and the hash is that of no bytes, so a file read as
  // empty would pass; only the check of the file type can refuse them. Opening a pipe with no
  // writer for reading normally blocks, so that case also has to be refused without waiting.
  const Case cases[] = {
      {"unchanged file changed on disk",
       [] { return withEntry(json{{"path", "Contents/x"}, {"from", "Contents/Resources/same.txt"}, {"size", 10}, {"sha256", test::HexSHA256("unchanged\n")}}); },
       [](const fs::path& old) { writeFile(old / "Contents/Resources/same.txt", "changed!!\n"); }, wrong},
      {"unchanged file grown on disk",
       [] { return withEntry(json{{"path", "Contents/x"}, {"from", "Contents/Resources/same.txt"}, {"size", 10}, {"sha256", test::HexSHA256("unchanged\n")}}); },
       [](const fs::path& old) { writeFile(old / "Contents/Resources/same.txt", "unchanged\nmore"); }, wrong},
      {"patch past size",
       [] {
         // The size is one less than the patch makes. The expected message names the entry and not
         // the patch, so errors of the patch's form are reported like a wrong hash.
         DeltaWriter w;
         const std::string block = test::DiffPatch(kPlistOld, kPlistNew);
         return w.Raw({{"path", "Contents/x"}, {"from", "Contents/Info.plist"}, {"size", kPlistNew.size() - 1},
                       {"sha256", test::HexSHA256(kPlistNew)}, {"data", block.size()}}, block).Bytes();
       },
       nullptr, wrong},
      {"literal too long",
       [] {
         // The hash matches the first three of the four bytes, so cutting the output at size would
         // go unnoticed; the extra byte itself has to fail the entry.
         const std::string block = test::RawDeflate("abcd");
         return withEntry({{"path", "Contents/x"}, {"size", 3}, {"sha256", test::HexSHA256("abc")}, {"data", block.size()}}, block);
       },
       nullptr, wrong},
      {"literal too short",
       [] {
         // The hash is right for the two bytes made, which leaves the size as the only thing that
         // can fail.
         const std::string block = test::RawDeflate("ab");
         return withEntry({{"path", "Contents/x"}, {"size", 3}, {"sha256", test::HexSHA256("ab")}, {"data", block.size()}}, block);
       },
       nullptr, wrong},
      {"upper-case sha256",
       [] {
         // The content is right and just the spelling of the hash differs: it is compared as
         // lower-case text, not as a number.
         const std::string block = test::RawDeflate("abc");
         std::string hex = test::HexSHA256("abc");
         for (auto& ch : hex) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
         return withEntry({{"path", "Contents/x"}, {"size", 3}, {"sha256", hex}, {"data", block.size()}}, block);
       },
       nullptr, wrong},
      {"from names a folder",
       [] { return withEntry({{"path", "Contents/x"}, {"from", "Contents/MacOS"}, {"size", 0}, {"sha256", test::HexSHA256("")}}); },
       nullptr, "Contents/MacOS is not a file"},
      {"from names a pipe",
       [] { return withEntry({{"path", "Contents/x"}, {"from", "Contents/fifo"}, {"size", 0}, {"sha256", test::HexSHA256("")}}); },
       [](const fs::path& old) { ASSERT_EQ(::mkfifo((old / "Contents/fifo").c_str(), 0644), 0); }, "Contents/fifo is not a file"},
      {"literal not DEFLATE",
       [] { return withEntry({{"path", "Contents/x"}, {"size", 3}, {"sha256", test::HexSHA256("abc")}, {"data", 3}}, "\xff\xff\xff"); },
       nullptr, "corrupt DEFLATE stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bundles b;
    if (c.change) c.change(b.old);
    auto st = b.Apply(c.delta());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), c.want);
  }
}

// Names of the entries directly in dir.
std::vector<std::string> names(const fs::path& dir) {
  // A directory iterator gives no particular order, so the names are sorted to be comparable with
  // a fixed list.
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ApplyDelta, LinksMadeEarlierCannotLeadOut) {
  // Each link passes the lexical check of the first phase. No entry is made through
  // a link an earlier one made, and a failed build leaves none of its links, so
  // nothing in the new folder leads out of it.
  struct Case {
    const char* name;
    DeltaWriter delta;
    std::string want;  // empty: an entry's path runs through a link
    // The tree expected after the failure: folders made before it may stay, links may not.
    std::vector<std::string> left;
  };
  const std::string block = test::RawDeflate("x");
  // With both links in place, a/b leads to the top of the bundle, so a/b/c would be made there as
  // c -> "..", and this file would land next to the bundle folder. Read as text, a/b/c -> ".." is
  // just a, which is why the first phase lets it pass.
  const json file = {{"path", "a/b/c/x"}, {"size", 1}, {"sha256", test::HexSHA256("x")}, {"data", block.size()}};
  const json fileInside = {{"path", "l/x"}, {"size", 1}, {"sha256", test::HexSHA256("x")}, {"data", block.size()}};
  // In the first case l2 leads to the top of the bundle. As text "l2/.." cancels out and stays in
  // Contents, but once l2 is followed the ".." climbs out of the bundle. It therefore has to be
  // checked against the links on disk.
  const Case cases[] = {
      {"through an earlier link", DeltaWriter().Link("Contents/l2", "..").Link("Contents/l1", "l2/.."),
       R"(delta update link "Contents/l1" points outside the app)", {"Contents/"}},
      // a -> "." is the bundle folder itself: a/l -> ".." would be made in it.
      {"made through an earlier link", DeltaWriter().Link("a", ".").Link("a/l", ".."), "", {}},
      {"two links made through earlier links", DeltaWriter().Link("a/b", "..").Link("a/b/c", "..").Raw(file, block), "",
       {"a/"}},
      {"a file through a link that stays inside", DeltaWriter().Dir("d").Link("l", "d").Raw(fileInside, block), "",
       {"d/"}},
      // l -> "n/.." stays inside until n -> "." is made.
      {"led out by a later link", DeltaWriter().Link("l", "n/..").Link("n", "."),
       R"(delta update link "l" points outside the app)", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bundles b;
    auto st = b.Apply(c.delta.Bytes());
    ASSERT_FALSE(st);
    // An entry whose path runs through a link is matched by its sentinel, so the wording stays
    // free; the other cases check the exact text.
    if (c.want.empty()) EXPECT_TRUE(st.error().Is(ErrLinked)) << st.error().Message();
    else EXPECT_EQ(st.error().Message(), c.want);
    // The temporary folder is the parent of the new bundle, so anything that escaped by one level
    // would show up here as a third name.
    EXPECT_EQ(names(b.tmp.path), (std::vector<std::string>{"new", "old"}));
    EXPECT_EQ(test::Tree(b.neu), c.left);
  }
  // Links that lead back inside through earlier ones are kept.
  Bundles b;
  // Both targets resolve through a, which is the bundle folder itself: "a/a" is the top and
  // "../a/a/Contents" is Contents. Their text must be kept as given, not shortened.
  auto st = b.Apply(DeltaWriter().Link("a", ".").Link("l", "a/a").Link("Contents/up", "../a/a/Contents").Bytes());
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(test::Tree(b.neu), (std::vector<std::string>{"Contents/", "Contents/up -> ../a/a/Contents", "a -> .", "l -> a/a"}));
}

TEST(ApplyDelta, OldFilesAreReadInsideTheOldBundle) {
  Bundles b;
  fs::create_symlink("..", b.old / "out");
  // The path goes up through the link and back down to a file that really is in the old bundle. It
  // must be refused all the same, since leaving the root counts even if the path returns.
  auto st = b.Apply(withEntry({{"path", "y"}, {"from", "out/old/Contents/Info.plist"}, {"size", 0}}));
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(ErrEscapes)) << st.error().Message();
  // Opening old files belongs to the second phase, so the new folder already exists when this
  // fails.
  EXPECT_EQ(names(b.tmp.path), (std::vector<std::string>{"new", "old"}));
}

// An old file the delta reads, replaced in the installed bundle (a folder the user can
// write) by every hostile kind: the update fails or goes on at once, reads nothing
// past what the delta names, and changes nothing outside. The row is the row of
// docs/files.md that names this file.
constexpr const char* kOldBundleRow = "<bundle>/<file>";
TEST(ApplyDelta, EveryHostileKindAsAnOldFile) {
  namespace hf = base::hostilefiletest;
  for (hf::Kind kind : hf::kAllKinds) {
    SCOPED_TRACE(hf::Name(kind));
    Bundles b;
    // The largest delta is 1 GiB: no old file is read past what it names.
    hf::Planted planted(kind, (b.old / "Contents/planted").string(), std::size_t{1} << 30);
    // Size 0 with the hash of no bytes is an entry that an empty old file would satisfy, so
    // success and failure are both possible outcomes.
    const std::string delta =
        withEntry({{"path", "Contents/x"}, {"from", "Contents/planted"}, {"size", 0}, {"sha256", test::HexSHA256("")}});
    // The result of Apply is dropped because either outcome is accepted. Meet returns the problems
    // it saw, and each becomes a failure of its own.
    for (const std::string& p : planted.Meet([&] { (void)b.Apply(delta); }, kOldBundleRow)) ADD_FAILURE() << p;
  }
}

TEST(UpdateFiles, TheTableHoldsTheRowTheMapGivesIt) {
  namespace hf = base::hostilefiletest;
  // Ties kOldBundleRow to the documentation: the rows listed for this test must be exactly this
  // one, so a change to one side needs the same change to the other.
  EXPECT_EQ(hf::MapRowsOf(ZR_SOURCE_DIR, "ruvi/internal/update/delta_test.cpp"), std::set<std::string>{kOldBundleRow});
}

// A writer into a string.
struct StringWriter : Writer {
  std::string out;
  base::Status Write(std::string_view d) override {
    out += d;
    return {};
  }
};

// The file the patch block makes from old, given its size.
base::Result<std::string> patched(std::string_view old, std::string_view block, std::size_t size) {
  // The size goes in twice: to Patch as the length to make and to the limitWriter as a hard cap,
  // so a patch that wrote too much would come back as an error and not as a longer string.
  BytesReaderAt oldR(old), patch(block);
  StringWriter s;
  limitWriter out(s, static_cast<std::int64_t>(size));
  auto st = Patch(out, static_cast<std::int64_t>(size), oldR, static_cast<std::int64_t>(old.size()), patch,
                  static_cast<std::int64_t>(block.size()));
  if (!st) return base::Fail(st.error());
  return s.out;
}

TEST(LimitWriter, RefusesALongWriteWhole) {
  StringWriter s;
  limitWriter w(s, 5);
  EXPECT_TRUE(w.Write("abc"));
  // "abc" leaves 2 of the 5 bytes, so "def" is refused. The refusal must not use up the count,
  // which is why "de" still fits afterwards.
  auto st = w.Write("def");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(ErrTooLong));
  EXPECT_EQ(st.error().Message(), "too long");
  EXPECT_EQ(s.out, "abc");
  EXPECT_TRUE(w.Write("de"));
  EXPECT_EQ(s.out, "abcde");
}

TEST(Uvarints, DecodesInTurn) {
  std::uint64_t a = 0, b = 0, c = 0;
  auto n = uvarints(test::Uvarint(300) + test::Uvarint(0) + test::Uvarint(UINT64_MAX) + "rest", {&a, &b, &c});
  ASSERT_TRUE(n);
  // A varint carries seven bits a byte: 300 is 0xAC 0x02, 0 still takes one byte and the largest
  // value takes ten. The trailing "rest" is left alone and not counted.
  EXPECT_EQ(*n, 2u + 1u + 10u);
  EXPECT_EQ(a, 300u);
  EXPECT_EQ(b, 0u);
  EXPECT_EQ(c, UINT64_MAX);
  EXPECT_FALSE(uvarints(std::string(9, '\x80') + "\x02", {&a}));  // overflow
  EXPECT_FALSE(uvarints("\x80\x80", {&a}));                       // cut off
  EXPECT_FALSE(uvarints("\x01", {&a, &b}));                       // too few
}

// A triple {x, y, z} adds x diff bytes to the old bytes at the current position, copies y extra
// bytes, then moves the old position by z from where the x bytes ended. In "several triples and
// seeks", "01" and "-" leave it at 2, +3 makes 5, "56" takes it to 7, -7 brings it back to 0 and
// "01" follows: "01-5601".
TEST(Patch, Table) {
  const std::string old = "0123456789";
  const std::string damagedPatch = "damaged patch";
  struct Case {
    const char* name;
    std::string block;
    std::int64_t size;
    std::string want;  // output, or the error
    bool fails;
  };
  auto zeros = [](std::size_t n) { return std::string(n, '\0'); };
  // Adding 1 to each digit turns "0123456789" into "123456789:", the colon being the character
  // after 9.
  const std::string plusOne(10, '\x01');
  // A control stream of one triple {0, 1, 0} and an empty diff stream, both valid, for the
  // hand-made block below in which only the extra stream is bad.
  const std::string zc = test::RawDeflate(test::Uvarint(0) + test::Uvarint(1) + test::Varint(0)), zd = test::RawDeflate("");
  // Random bytes hardly compress, so the first 500 bytes hold the header, the control and diff
  // streams and just a part of the extra stream.
  const std::string cutOff = PatchBlock({{0, 1000, 0}}, "", randomBytes(1000, 3)).substr(0, 500);
  const std::string notDeflateExtra = test::Uvarint(1) + test::Uvarint(zc.size()) + test::Uvarint(zd.size()) + zc + zd + "\xff";
  // Old bytes before the start or past the end count as zero: after a seek to -5, the diff "abcde"
  // comes out unchanged and '6' is added to '0' and '1', giving "fg". The number of triples may be
  // at most size + 1, so three are too many for one byte and two are accepted. Seeks are allowed
  // up to 2^40 inclusive.
  const Case cases[] = {
      {"N 0, size 0", PatchBlock({}, "", ""), 0, "", false},
      {"N 0, size above 0", PatchBlock({}, "", ""), 1, damagedPatch, true},
      {"diff and extra", PatchBlock({{10, 3, 0}}, plusOne, "abc"), 13, "123456789:abc", false},
      {"several triples and seeks", PatchBlock({{2, 1, 3}, {2, 0, -7}, {2, 0, 0}}, zeros(6), "-"), 7, "01-5601", false},
      {"seek below 0 adds to zeros", PatchBlock({{0, 0, -5}, {7, 0, 0}}, "abcde66", ""), 7, "abcdefg", false},
      {"old read past its end as zeros", PatchBlock({{0, 0, 8}, {4, 0, 0}}, zeros(2) + "yz", ""), 4, "89yz", false},
      {"N greater than size + 1", PatchBlock({{0, 0, 0}, {0, 0, 0}, {1, 0, 0}}, zeros(1), ""), 1, damagedPatch, true},
      {"N equal to size + 1", PatchBlock({{0, 0, 0}, {1, 0, 0}}, zeros(1), ""), 1, "0", false},
      {"x over the remaining count", PatchBlock({{11, 0, 0}}, zeros(11), ""), 10, damagedPatch, true},
      {"y over the remaining count", PatchBlock({{5, 6, 0}}, zeros(5), "abcdef"), 10, damagedPatch, true},
      {"short diff", PatchBlock({{10, 0, 0}}, zeros(9), ""), 10, damagedPatch, true},
      {"short extra", PatchBlock({{0, 4, 0}}, "", "abc"), 4, damagedPatch, true},
      {"leftover count", PatchBlock({{3, 0, 0}}, zeros(3), ""), 4, damagedPatch, true},
      {"too few triples", PatchBlock({{3, 0, 0}}, zeros(3), "", 2), 3, damagedPatch, true},
      {"control varint overflow", PatchBlock({}, "", "", 1, std::string(9, '\x80') + "\x02"), 1, damagedPatch, true},
      {"seek past 2^40", PatchBlock({{0, 0, (std::int64_t{1} << 40) + 1}}, "", ""), 0, damagedPatch, true},
      {"seek to 2^40", PatchBlock({{0, 0, std::int64_t{1} << 40}}, "", ""), 0, "", false},
      {"seek below -2^40", PatchBlock({{0, 0, -(std::int64_t{1} << 40) - 1}}, "", ""), 0, damagedPatch, true},
      {"negative size", PatchBlock({}, "", ""), -1, damagedPatch, true},
      {"header cut off", "\x01\x80", 1, damagedPatch, true},
      {"A past the block", test::Uvarint(0) + test::Uvarint(3) + test::Uvarint(0) + "ab", 0, damagedPatch, true},
      {"B past the block", test::Uvarint(0) + test::Uvarint(0) + test::Uvarint(3) + "ab", 0, damagedPatch, true},
      {"control stream not DEFLATE", test::Uvarint(1) + test::Uvarint(2) + test::Uvarint(0) + "\xff\xff", 0, damagedPatch, true},
      {"extra stream not DEFLATE", notDeflateExtra, 1, damagedPatch, true},
      {"stream cut off", cutOff, 1000, damagedPatch, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BytesReaderAt oldR(old), patch(c.block);
    StringWriter s;
    // The writer's limit is kept at 0 or more for the case of size -1, while Patch still gets the
    // negative size and has to refuse it itself.
    limitWriter out(s, std::max<std::int64_t>(c.size, 0));
    auto st = Patch(out, c.size, oldR, static_cast<std::int64_t>(old.size()), patch, static_cast<std::int64_t>(c.block.size()));
    if (c.fails) {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().Message(), c.want);
      EXPECT_TRUE(st.error().Is(ErrDamagedPatch));
      // Counts over the remaining one are refused before anything is written.
      if (std::string_view(c.name).ends_with("over the remaining count")) {
        EXPECT_EQ(s.out, "");
      }
    } else {
      ASSERT_TRUE(st) << st.error().Message();
      EXPECT_EQ(s.out, c.want);
    }
  }
}

// An old file of size bytes, like a program's: stretches of text and tables between
// stretches of noise.
std::string programLike(std::size_t size, unsigned seed) {
  // In each 4096 bytes the first 2048 are a repeating 18-character text and the rest stays random,
  // so a compressed stream of it mixes dense and incompressible parts. The min keeps a short last
  // block inside the string.
  std::string s = randomBytes(size, seed);
  for (std::size_t at = 0; at < size; at += 4096)
    for (std::size_t i = at; i < std::min(size, at + 2048); ++i) s[i] = static_cast<char>("entry point table "[i % 18]);
  return s;
}

// Patches made the usual way (a few bytes changed, maybe a tail added) apply whatever
// the sizes: the reads of the streams (32 KiB, the rest of a 40,000-byte piece, one
// byte) leave output inside zlib that must come out before more input is asked for.
TEST(Patch, RealisticPatchesApply) {
  struct Case {
    std::size_t size;
    std::size_t tail;
  };
  // The sizes lie on and next to the limits of a 32 KiB read and of DiffPatch's 40,000-byte piece.
  // For example 40,001 with a tail of 7 gives the triples {40000, 0, 0}, {1, 0, 0} and {0, 7, 0}.
  const Case cases[] = {{1000, 0},   {1024, 0},  {4096, 100},    {32768, 0},    {32769, 0},      {40000, 0},
                        {40001, 0},  {40001, 7}, {65536, 0},     {65536, 4096}, {100000, 13},    {262144, 0},
                        {500000, 0}, {1 << 20, 0}, {1 << 20, 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " bytes, tail " << c.tail);
    const std::string old = programLike(c.size, static_cast<unsigned>(c.size));
    std::string neu = old;
    // For 1000 bytes these are offsets 333, 500 and 999. The last byte is always among them, so
    // output lost at the end of the stream cannot pass.
    for (std::size_t at : {c.size / 3, c.size / 2, c.size - 1}) neu[at] = static_cast<char>(neu[at] ^ 0x21);
    neu += randomBytes(c.tail, 9);
    auto got = patched(old, test::DiffPatch(old, neu), neu.size());
    ASSERT_TRUE(got) << got.error().Message();
    // A plain comparison inside EXPECT_TRUE keeps a failure from printing up to a megabyte of
    // bytes.
    EXPECT_TRUE(*got == neu);
  }
}

// The smallest case: nine bytes of diff stream hold 33 bytes; reading 32 of them
// takes all nine, and the last byte is still inside zlib.
TEST(Patch, OutputHeldByZlibIsReadBeforeMoreInput) {
  const std::string old = randomBytes(33, 4);
  std::string diff(33, '\0');
  diff[1] = 1;
  diff[30] = 2;
  // The test rests on this length. Were the stream to compress differently, the last byte might
  // not be left inside zlib, so the test stops here instead of passing without testing it.
  ASSERT_EQ(test::RawDeflate(diff).size(), 9u);
  std::string neu = old;
  neu[1] = static_cast<char>(neu[1] + 1);
  neu[30] = static_cast<char>(neu[30] + 2);
  // The split into 32 and 1 makes the second triple ask for a single byte after all the input is
  // used up.
  auto got = patched(old, PatchBlock({{32, 0, 0}, {1, 0, 0}}, diff, ""), 33);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, neu);
}

// Literal and patched files larger than one read of 32 KiB, in a whole delta.
TEST(ApplyDelta, LargeLiteralAndPatchedFiles) {
  for (std::size_t size : {40001, 65536, 300000}) {
    SCOPED_TRACE(size);
    const std::string old = programLike(size, 5);
    std::string neu = old;
    neu[size / 2] = static_cast<char>(neu[size / 2] + 1);
    Bundles b;
    // Adds one more file to the installed bundle, since the patched entry below needs it as its
    // old file.
    writeFile(b.old / "Contents/MacOS/big", old);
    DeltaWriter w;
    w.Patched("Contents/MacOS/big", "Contents/MacOS/big", old, neu).Literal("Contents/Resources/text", neu);
    auto st = b.Apply(w.Bytes());
    ASSERT_TRUE(st) << st.error().Message();
    EXPECT_TRUE(test::ReadFile(b.neu / "Contents/MacOS/big") == neu);
    EXPECT_TRUE(test::ReadFile(b.neu / "Contents/Resources/text") == neu);
  }
}

// Large files go through the fixed buffers piece by piece.
TEST(Patch, LargeFilesAndOldReadErrors) {
  // The new file starts 50,000 bytes into the old one, but DiffPatch compares equal offsets, so
  // the diff is noise that hardly compresses. The 204,800 common bytes give pieces of 100,000,
  // 100,000 and 4,800, and the last 20,000 bytes are extra.
  const std::string old = randomBytes(200 * 1024, 7);
  std::string neu = old.substr(50000) + randomBytes(70000, 8);
  const std::string block = test::DiffPatch(old, neu, 100000);
  auto got = patched(old, block, neu.size());
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, neu);

  // A read error of the old file is returned as it is.
  struct failing : ReaderAt {
    base::Result<std::size_t> ReadAt(std::span<char>, std::int64_t) const override { return base::Fail("disk on fire"); }
  } bad;
  BytesReaderAt patch(block);
  StringWriter s2;
  limitWriter out2(s2, static_cast<std::int64_t>(neu.size()));
  // The block and sizes are the ones that just worked, so the failing old file is the only cause
  // of an error. It must come through with its own message, not as a damaged patch, so that a disk
  // error is not blamed on the delta.
  auto st = Patch(out2, static_cast<std::int64_t>(neu.size()), bad, static_cast<std::int64_t>(old.size()), patch,
                  static_cast<std::int64_t>(block.size()));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "disk on fire");
}

}  // namespace
}  // namespace ruvi::update
