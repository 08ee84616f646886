/*
 * Builds small update archives in memory, unpacks them through test::ExtractArchive into temporary
 * folders, and pins down both the status returned and what is left on disk. The Extraction fixture
 * puts the destination one level below its temporary folder, so an entry that climbs out by one
 * level can be seen. The table test covers paths, links, entry types and tar formats, and compares
 * the tree after refusals as well as successes. The remaining tests cover type flags, modes, large
 * contents, broken streams and file system errors.
 */
#include "ruvi/internal/update/archive.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "ruvi/internal/update/root.hpp"
#include "ruvi/internal/update/update_test.hpp"
#include "ruvi/internal/update/updatetest.hpp"

namespace ruvi::update {
namespace {

using test::D;
using test::Entry;
using test::F;
using test::L;
using test::TarFormat;
using Tree = std::vector<std::string>;

// Extracts into <tmp>/outer/dest, so that anything written beside the destination
// shows up in outer.
struct Extraction {
  // Members are initialised in declaration order: outer is computed from tmp.path and dest from
  // outer, so these two lines must keep their order.
  test::TempDir tmp;
  std::filesystem::path outer = tmp.path / "outer", dest = outer / "dest";
  // Only outer is created here; dest is left for the extraction to make. Call it before Beside,
  // which lists outer.
  base::Status Run(const std::string& archive) {
    std::filesystem::create_directory(outer);
    auto in = StringReader(archive);
    return test::ExtractArchive(*in, dest.string());
  }
  // Drops what lies under dest but keeps the "dest/" entry itself, so a run that wrote nothing
  // outside gives exactly {"dest/"}, and a destination that was never created would also show up
  // as a difference.
  Tree Beside() const {
    Tree t = test::Tree(outer);
    std::erase_if(t, [](const std::string& s) { return s.starts_with("dest/") && s != "dest/"; });
    return t;
  }
};

// Two links can be harmless apart and lead out together. In the row with l -> "n/..", the text
// folds to "." while n is only a name; once n -> "." exists, l resolves to the parent of the
// destination. That row expects the error to name l, the earlier link, and expects x, the last
// entry, to be on disk: the refusal comes after the entries are written, and takes both links
// away.
TEST(ExtractArchive, Table) {
  // 28 + 140 + 1 + 120 = 289 characters. The last element alone exceeds the 100-byte name field of
  // a ustar header, so the name needs a PAX record or a GNU long-name entry.
  const std::string longName = "Name.app/Contents/Resources/" + std::string(140, 'n') + "/" + std::string(120, 'f');
  const std::string longDir = longName.substr(0, longName.rfind('/'));
  struct {
    const char* what;
    std::vector<Entry> entries;
    std::string wantErr;  // empty: success
    // Compared element by element, so the order of the listing counts. Folders end in "/", and
    // links read "name -> text".
    Tree want;            // what the destination holds afterwards
    TarFormat format = TarFormat::Pax;
  } cases[] = {
      {"a folder's contents start with ./", {D("./"), D("./Name.app/"), F("./Name.app/x", "x")},
       R"(invalid path in update archive: "./")", {}},
      {"./Name.app is Name.app", {D("./Name.app/"), F("./Name.app/Contents/MacOS/run", "#!")}, "",
       {"Name.app/", "Name.app/Contents/", "Name.app/Contents/MacOS/", "Name.app/Contents/MacOS/run"}},
      {"../x", {F("../x", "x")}, R"(invalid path in update archive: "../x")", {}},
      {"/x", {F("/x", "x")}, R"(invalid path in update archive: "/x")", {}},
      {"a/../../x", {F("a/../../x", "x")}, R"(invalid path in update archive: "a/../../x")", {}},
      {"a/../x stays inside", {F("a/../x", "x")}, "", {"x"}},
      {"a/./b", {F("a/./b", "b")}, "", {"a/", "a/b"}},
      {"a link up to a sibling", {L("a/b", "../c")}, "", {"a/", "a/b -> ../c"}},
      {"a link to its own folder", {L("a/b", "."), L("c", ".")}, "", {"a/", "a/b -> .", "c -> ."}},
      {"a link out of the app", {L("a/b", "../../c")}, R"(update archive link "../../c" points outside the app)", {}},
      {"an absolute link", {F("a/x", ""), L("a/b", "/c")}, R"(update archive link "/c" points outside the app)",
       {"a/", "a/x"}},
      // Each link below passes the lexical check. No entry is written through a link
      // an earlier one made, and a refused archive leaves none of its links behind,
      // so nothing in the folder leads out of it.
      {"a link made through an earlier link", {L("a", "."), L("a/l", ".."), F("x", "x")},
       R"(invalid path in update archive: "a/l")", {}},
      {"a file through a link that stays inside", {L("a/l", "../b"), D("b/"), F("a/l/f", "f")},
       R"(invalid path in update archive: "a/l/f")", {"a/", "b/"}},
      {"a folder through a link", {L("a", "."), D("a/d/")}, R"(invalid path in update archive: "a/d/")", {}},
      {"a file over a link", {D("b/"), L("l", "b"), F("l", "x")}, R"(invalid path in update archive: "l")", {"b/"}},
      {"two links lead out: a file", {L("a/b", ".."), L("a/b/c", ".."), F("a/b/c/x", "out")},
       R"(invalid path in update archive: "a/b/c")", {"a/"}},
      {"two links lead out: a folder", {L("a/b", ".."), L("a/b/c", ".."), D("a/b/c/d/")},
       R"(invalid path in update archive: "a/b/c")", {"a/"}},
      {"two links lead out: a link", {L("a/b", ".."), L("a/b/c", ".."), L("a/b/c/e", "d")},
       R"(invalid path in update archive: "a/b/c")", {"a/"}},
      {"a link out through an earlier one", {D("C/"), L("C/l2", ".."), L("C/l1", "l2/..")},
       R"(update archive link "l2/.." points outside the app)", {"C/"}},
      {"a later link leads an earlier one out", {L("l", "n/.."), L("n", "."), F("x", "x")},
       R"(update archive link "n/.." points outside the app)", {"x"}},
      {"refused for another reason after a link that leads out", {L("l", "n/.."), L("n", "."), {Entry::Fifo, "p", ""}},
       R"(unsupported entry in update archive: "p")", {}},
      {"links lead back inside", {L("a", "."), L("l", "a/a"), D("C/"), L("C/up", "../a/a/C")}, "",
       {"C/", "C/up -> ../a/a/C", "a -> .", "l -> a/a"}},
      {"a file through links that lead out", {L("l", "n/.."), L("n", "."), F("l/x", "x")},
       R"(invalid path in update archive: "l/x")", {}},
      {"a hard link", {F("a", "x"), {Entry::Hardlink, "b", "a"}}, R"(unsupported entry in update archive: "b")", {"a"}},
      {"a FIFO", {{Entry::Fifo, "p", ""}}, R"(unsupported entry in update archive: "p")", {}},
      {"a device", {{Entry::CharDevice, "dev/null", ""}}, R"(unsupported entry in update archive: "dev/null")", {}},
      {"a sparse file", {{Entry::Sparse, "s", "data"}}, R"(unsupported entry in update archive: "s")", {}},
      {"the later of two wins", {F("a", "first, longer"), F("a", "second")}, "", {"a"}},
      {"a long name (PAX)", {F(longName, "long"), L("Name.app/l", longName.substr(9))}, "",
       {"Name.app/", "Name.app/Contents/", "Name.app/Contents/Resources/", longDir + "/", longName,
        "Name.app/l -> " + longName.substr(9)}},
      {"a long name (GNU)", {F(longName, "long")}, "",
       {"Name.app/", "Name.app/Contents/", "Name.app/Contents/Resources/", longDir + "/", longName}, TarFormat::GNU},
      {"ustar", {D("Name.app/"), F("Name.app/x", "x")}, "", {"Name.app/", "Name.app/x"}, TarFormat::Ustar},
      {"names in UTF-8 (PAX)", {F("Wörter.app/词典", "x"), L("Wörter.app/l", "词典")}, "",
       {"Wörter.app/", "Wörter.app/l -> 词典", "Wörter.app/词典"}},
      {"names in UTF-8 (GNU)", {F("Wörter.app/词典", "x")}, "", {"Wörter.app/", "Wörter.app/词典"}, TarFormat::GNU},
  };
  // Each row gets its own Extraction, so nothing left by one case can satisfy or spoil the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Extraction x;
    auto st = x.Run(test::MakeArchive(c.entries, c.format));
    if (c.wantErr.empty()) EXPECT_TRUE(st) << st.error().Message();
    else if (st) ADD_FAILURE() << "no error, want " << c.wantErr;
    else EXPECT_EQ(st.error().Message(), c.wantErr);
    // Checked for refused archives too: the row with an absolute link expects a/x, written before
    // the refusal, to remain.
    EXPECT_EQ(test::Tree(x.dest), c.want);
    EXPECT_EQ(x.Beside(), Tree{"dest/"});
  }
}

// The two bytes "ok" plus 510 zeros fill one 512-byte tar block, and the 1024 zeros after them are
// the two empty blocks that end an archive.
TEST(ExtractArchive, OldStyleTypeFlag) {
  // A NUL type flag: a folder when the name ends in "/", a regular file otherwise.
  const std::string tar = test::UstarHeader("old/", '\0', 0) + test::UstarHeader("old/file", '\0', 2) + "ok" +
                          std::string(510, '\0') + std::string(1024, '\0');
  Extraction x;
  auto st = x.Run(test::Gzip(tar));
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(test::Tree(x.dest), (Tree{"old/", "old/file"}));
  EXPECT_EQ(test::ReadFile(x.dest / "old/file"), "ok");
}

TEST(ExtractArchive, ContentsAndModes) {
  // The umask belongs to the whole process and decides the modes of new files, so it is fixed for
  // the extraction and put back before the first ASSERT, which could leave the test early.
  const mode_t saved = ::umask(022);
  Extraction x;
  auto st = x.Run(test::MakeArchive({F("bin/setuid", "s", 04755), F("ro", "r", 0444), F("none", "", 0),
                                     F("twice", "first, longer"), F("twice", "second", 0600)}));
  ::umask(saved);
  ASSERT_TRUE(st) << st.error().Message();
  auto mode = [&](const char* name) {
    struct stat s;
    EXPECT_EQ(::stat((x.dest / name).c_str(), &s), 0) << name;
    // The mask keeps the setuid, setgid and sticky bits, so a setuid bit that survived would give
    // 04755 and fail below.
    return s.st_mode & 07777;
  };
  EXPECT_EQ(mode("bin/setuid"), 0755u);
  // The owner's write bit is added to whatever the archive asks for: 0444 | 0200 = 0644, and 0 |
  // 0200 = 0200 for "none".
  EXPECT_EQ(mode("ro"), 0644u);
  EXPECT_EQ(mode("none"), 0200u);
  // No entry names bin; it is made as the parent of bin/setuid.
  EXPECT_EQ(mode("bin"), 0755u);
  // The second text is shorter than the first, so writing over the old file without cutting it
  // would leave "second longer".
  EXPECT_EQ(test::ReadFile(x.dest / "twice"), "second");
  EXPECT_EQ(test::ReadFile(x.dest / "bin/setuid"), "s");
}

TEST(ExtractArchive, LargeFileCopiedWhole) {
  std::string big(3 << 20, '\0');
  // i * 7 alone repeats every 256 bytes, which would hide a swapped or repeated block. Adding i /
  // 4096 shifts each 4 KiB block by one: byte 0 is 0, byte 4096 is 1.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
  Extraction x;
  ASSERT_TRUE(x.Run(test::MakeArchive({F("Name.app/big", big)})));
  EXPECT_EQ(test::ReadFile(x.dest / "Name.app/big"), big);
}

TEST(ExtractArchive, ReaderErrors) {
  // Not gzip at all: a plain tar is refused like a bad gzip header.
  Extraction plain;
  auto st = plain.Run(test::MakeArchive({F("a", "x")}, TarFormat::Pax, false));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "gzip: invalid header");

  // A damaged or cut-off stream: the reader's own error, and extraction stops.
  std::string archive = test::MakeArchive({F("a", std::string(100000, 'a')), F("b", "b")});
  // The second cut keeps only 10 bytes, the length of a gzip header without optional fields, so
  // the compressed data is missing altogether.
  for (std::string damaged : {archive.substr(0, archive.size() / 2), archive.substr(0, 10)}) {
    Extraction x;
    auto bad = x.Run(damaged);
    ASSERT_FALSE(bad);
    EXPECT_FALSE(bad.error().Message().empty());
    // b comes after a in the archive, so it must not appear once reading a has failed.
    EXPECT_FALSE(std::filesystem::exists(x.dest / "b"));
  }

  // The stream's own read error comes back unchanged.
  struct failing : Reader {
    std::unique_ptr<Reader> inner;
    // Bytes still to be handed out before the failure. At zero Read returns an error, not a count
    // of 0, which would mean the end of the stream.
    std::size_t left;
    base::Result<std::size_t> Read(std::span<char> buf) override {
      if (left == 0) return base::Fail(base::Error(base::ErrCanceled));
      // The buffer is cut to left, so the subtraction below cannot wrap around.
      auto n = inner->Read(buf.subspan(0, std::min(buf.size(), left)));
      if (n) left -= *n;
      return n;
    }
  };
  // At 0 the very first read fails, before any gzip header is seen; at half the size it fails
  // part-way through the archive.
  for (std::size_t at : {std::size_t(0), archive.size() / 2}) {
    failing in;
    in.inner = StringReader(archive);
    in.left = at;
    test::TempDir tmp;
    auto got = test::ExtractArchive(in, (tmp.path / "dest").string());
    ASSERT_FALSE(got) << at;
    EXPECT_TRUE(got.error().Is(base::ErrCanceled)) << got.error().Message();
  }
}

TEST(ExtractArchive, CreatesTheDestinationAndReportsWhatItCannotWrite) {
  test::TempDir tmp;
  auto in = StringReader(test::MakeArchive({F("x", "x")}));
  // tmp is fresh, so neither a nor a/b exists yet and the missing parents have to be created as
  // well.
  ASSERT_TRUE(test::ExtractArchive(*in, (tmp.path / "a/b/dest").string()));
  EXPECT_EQ(test::ReadFile(tmp.path / "a/b/dest/x"), "x");

  // A file where a folder must go: the file system's error, naming the path.
  Extraction x;
  // The first entry makes a regular file named a, which the second then needs as its parent
  // folder.
  auto st = x.Run(test::MakeArchive({F("a", "x"), F("a/b", "y")}));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "mkdir " + x.dest.string() + "/a: Not a directory");
}

}  // namespace
}  // namespace ruvi::update
