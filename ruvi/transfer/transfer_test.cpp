/*
 * Checks the transfer containers through their public functions: how often providers run, how
 * parts are joined, how URLs and paths are parsed, and how operations are negotiated. Counting
 * providers show which calls share a value cell and which start a new one. Many tests are tables
 * of cases run by one loop, so a new case is usually one more row. Fatal misuse is checked apart,
 * in a death test at the end.
 */
#include "ruvi/transfer/transfer.hpp"

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace ruvi::transfer {
namespace {

// The conversion from string_view to std::string is explicit, so this helper shortens the many
// calls that need it.
Format F(std::string_view f) { return Format(f); }

// A lazy representation that counts its runs.
Representation counted(std::string_view format, std::atomic<int>& runs, std::string bytes = "lazy") {
  // The counter is captured by reference and must outlive every read of the representation; the
  // bytes are captured by value.
  return Lazy(F(format), [&runs, bytes]() -> base::Result<std::string> {
    ++runs;
    return bytes;
  });
}

TEST(TransferTest, LazyProviderRunsOncePerValueCell) {
  std::atomic<int> runs = 0;
  Data d = New(NewItem(counted("text/plain", runs)));
  EXPECT_EQ(d.Read("text/plain").value(), "lazy");
  EXPECT_EQ(d.Items()[0].Read("text/plain").value(), "lazy");
  // Copying a Data copies pointers to the same cell, so this third read still leaves the count at
  // 1.
  Data copy = d;
  EXPECT_EQ(copy.Read("text/plain").value(), "lazy");
  EXPECT_EQ(runs, 1);

  // The snapshot has its own cell. Its first read runs the provider again and its second does not,
  // which makes the total 2.
  Data snap = d.Snapshot();
  EXPECT_EQ(snap.Read("text/plain").value(), "lazy");
  EXPECT_EQ(snap.Read("text/plain").value(), "lazy");
  EXPECT_EQ(runs, 2);
}

TEST(TransferTest, ConcurrentFirstReadsRunProviderOnce) {
  std::atomic<int> runs = 0;
  Data d = New(NewItem(Lazy(F("text/plain"), [&]() -> base::Result<std::string> {
    ++runs;
    // Keeps the first run open long enough for the other readers to arrive while it is still in
    // progress.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return std::string("x");
  })));
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) readers.emplace_back([&] { EXPECT_EQ(d.Read("text/plain").value(), "x"); });
  // Every reader must be joined before runs is checked and before d, which the threads use by
  // reference, goes away.
  for (auto& t : readers) t.join();
  EXPECT_EQ(runs, 1);
}

TEST(TransferTest, ProviderFailuresStay) {
  std::atomic<int> runs = 0;
  const base::Error boom("boom");
  Data thrown = New(NewItem(Lazy(F("text/plain"), [&]() -> base::Result<std::string> {
    ++runs;
    throw std::runtime_error("disk on fire");
  })));
  // The second pass shows that the stored failure is returned again with the same message, without
  // a second throw.
  for (int i = 0; i < 2; ++i) {
    auto r = thrown.Read("text/plain");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "transfer: provider panicked: disk on fire");
    EXPECT_TRUE(r.error().Is(ErrProviderPanicked));
  }
  EXPECT_EQ(runs, 1);

  Data failing = New(NewItem(Lazy(F("text/plain"), [&]() -> base::Result<std::string> {
    ++runs;
    return base::Fail(boom);
  })));
  EXPECT_TRUE(failing.Read("text/plain").error().Is(boom));
  EXPECT_TRUE(failing.Read("text/plain").error().Is(boom));
  // The counter is shared with the throwing provider above: one run there and one here.
  EXPECT_EQ(runs, 2);
  // A snapshot runs the provider anew.
  EXPECT_TRUE(failing.Snapshot().Read("text/plain").error().Is(boom));
  EXPECT_EQ(runs, 3);

  // Materialize reads the cell that has already failed and passes its error on, rather than
  // reporting the format as unavailable.
  auto m = failing.Materialize({F("text/plain")});
  ASSERT_FALSE(m);
  EXPECT_TRUE(m.error().Is(boom));
}

TEST(TransferTest, ReadReturnsFreshCopies) {
  Data d = TextData("abc");
  auto first = d.Read("text/plain").value();
  // Changes only the returned string; the next read must still give the stored bytes. The second
  // half checks the other direction, where the source string changes after Bytes has copied it.
  first[0] = 'X';
  EXPECT_EQ(d.Read("text/plain").value(), "abc");
  std::string src = "src";
  Data e = New(NewItem(Bytes(F("a/b"), src)));
  src[0] = 'X';
  EXPECT_EQ(e.Read("a/b").value(), "src");
}

TEST(TransferTest, ReadJoins) {
  auto two = [](std::string_view format, std::string a, std::string b) {
    return New(NewItem(Bytes(F(format), a)), NewItem(Bytes(F(format), b)));
  };
  struct Case {
    Data data;
    std::string_view format;
    std::string want;
  };
  // Plain text joins with LF and the two list formats with CR LF, while text/html stops at the
  // first item. Two empty texts still give one separator, and an item without the format adds
  // neither a part nor a separator.
  const Case cases[] = {
      {two("text/plain", "a", "b"), "text/plain", "a\nb"},
      {two("text/uri-list", "http://a", "http://b"), "text/uri-list", "http://a\r\nhttp://b"},
      {two("application/x-ruvi-file-list", "file:///a", "file:///b"), "application/x-ruvi-file-list",
       "file:///a\r\nfile:///b"},
      {two("text/html", "<a>", "<b>"), "text/html", "<a>"},
      {two("text/plain", "", ""), "text/plain", "\n"},
      {New(NewItem(Bytes(F("text/html"), "h")), NewItem(Bytes(F("text/plain"), "p"))), "text/plain", "p"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.data.Read(c.format).value(), c.want) << c.format;

  auto missing = TextData("x").Read("text/html");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrUnavailable));
  EXPECT_EQ(missing.error().Message(), "transfer: representation unavailable");
}

TEST(TransferTest, ReadStopsAtFirstError) {
  const base::Error boom("boom");
  Data d = New(NewItem(Bytes(F("text/plain"), "a")),
               NewItem(Lazy(F("text/plain"), [&]() -> base::Result<std::string> { return base::Fail(boom); })));
  // The first item alone could supply "a", but the second item's error replaces the whole result.
  auto r = d.Read("text/plain");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().SameAs(boom));
}

TEST(TransferTest, FormatsAndPreferred) {
  Data d = New(NewItem(Bytes(F("text/plain"), "a")),
               NewItem(Bytes(F("text/html"), "<b>"), Bytes(F("text/plain"), "b")));
  // The data lists text/plain first because the first item offers it, and lists it once although
  // both items do. The second item on its own keeps the order html, plain.
  EXPECT_EQ(d.Formats(), (std::vector<Format>{"text/plain", "text/html"}));
  EXPECT_EQ(d.Items()[1].Formats(), (std::vector<Format>{"text/html", "text/plain"}));

  Data text = TextData("x");
  EXPECT_EQ(text.Preferred({"image/png", "text/plain"}), Format("text/plain"));
  EXPECT_EQ(text.Preferred({"image/png"}), std::nullopt);
  Offer o{.Formats = {"text/html", "text/plain"}};
  // The offer lists html first, but the caller's order puts plain first, and that decides.
  EXPECT_EQ(o.Preferred({"text/plain", "text/html"}), Format("text/plain"));
}

TEST(TransferTest, URLs) {
  // Mixes both line endings, a comment, a blank line and padding around a URL, of which only the
  // two trimmed URLs may remain.
  Data d = New(NewItem(Bytes(F("text/uri-list"), "# comment\r\n  http://a/x  \r\n\r\nhttp://b\n")));
  EXPECT_EQ(d.URLs().value(), (std::vector<std::string>{"http://a/x", "http://b"}));
  EXPECT_TRUE(TextData("x").URLs().error().Is(ErrUnavailable));
}

TEST(TransferTest, Files) {
  struct Case {
    const char* name;
    Data data;
    std::vector<std::string> want;
  };
  // In the fallback case the https line, the remote host and the drive-letter path are all
  // dropped, while an empty host and "localhost" both count as local. When both lists exist, the
  // URI list is not consulted. A list with no usable line gives an empty result, not an error.
  const Case cases[] = {
      {"uri list fallback",
       New(NewItem(Bytes(F("text/uri-list"),
                         "# comment\r\nfile:///tmp/a%20b\r\nhttps://example.com/x\r\nfile://localhost/etc/hosts\r\n"
                         "file://server/share/f\r\nfile:///C:/win/f\r\n"))),
       {"/tmp/a b", "/etc/hosts"}},
      {"file list preferred",
       New(NewItem(Bytes(F("application/x-ruvi-file-list"), "file:///x\r\nfile:///y"),
                   Bytes(F("text/uri-list"), "file:///z"))),
       {"/x", "/y"}},
      {"encoded NUL skipped", New(NewItem(Bytes(F("application/x-ruvi-file-list"), "file:///a%00b\nfile:///ok"))),
       {"/ok"}},
      {"nothing left", New(NewItem(Bytes(F("text/uri-list"), "http://a"))), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.data.Files().value(), c.want) << c.name;
  EXPECT_TRUE(TextData("x").Files().error().Is(ErrUnavailable));
}

TEST(TransferTest, FileData) {
  auto d = FileData({"/tmp/my file.txt", "/b/50%(x)#?"});
  ASSERT_TRUE(d);
  ASSERT_EQ(d->Items().size(), 2u);
  const auto& item = d->Items()[0];
  EXPECT_EQ(item.Formats(), (std::vector<Format>{"application/x-ruvi-file-list", "text/uri-list"}));
  EXPECT_EQ(item.Read("application/x-ruvi-file-list").value(), "file:///tmp/my%20file.txt");
  EXPECT_EQ(item.Read("text/uri-list").value(), "file:///tmp/my%20file.txt");
  // "%", "(", ")", "#" and "?" become %25, %28, %29, %23 and %3F, so no part of the name can be
  // taken for an escape, a fragment or a query.
  EXPECT_EQ(d->Items()[1].Read("text/uri-list").value(), "file:///b/50%25%28x%29%23%3F");
  EXPECT_EQ(d->Files().value(), (std::vector<std::string>{"/tmp/my file.txt", "/b/50%(x)#?"}));

  auto rel = FileData({"/ok", "rel/x"});
  ASSERT_FALSE(rel);
  EXPECT_EQ(rel.error().Message(), "transfer: file path must be absolute: \"rel/x\"");
  // The length 4 keeps the NUL and the "b" after it in the string; without it the path would be a
  // valid "/a".
  EXPECT_FALSE(FileData({std::string("/a\0b", 4)}));
}

TEST(TransferTest, EveryAbsolutePathSurvivesFileData) {
  // Names that a URL parser or line splitter could change: control bytes, line breaks, drive-like
  // prefixes, text that looks like an escape, a byte that is not valid UTF-8, and spaces at the
  // ends.
  const std::vector<std::string> paths = {
      "/Users/me/Icon\r", "/a:", "/a|/x", "/C:/x", "/c|/x", "/x\x01y\x1f\x7f", "/tab\tand\nline",
      "/%41 %zz %", "/a:b:c/", "/\xC3\xBC\xFF", "/ lead and trail ", "/#?[]@!'()*",
  };
  for (const auto& p : paths) {
    auto d = FileData({p});
    ASSERT_TRUE(d) << p;
    EXPECT_EQ(d->Files().value(), std::vector<std::string>{p}) << p;
  }
  // With all paths together, Read joins the URLs by CR LF and Files splits them again. This works
  // because CR and LF inside a name are escaped and cannot end a line.
  auto all = FileData(paths);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->Files().value(), paths);
  EXPECT_EQ(FileData({"/C:/x"})->Items()[0].Read("text/uri-list").value(), "file:///C%3A/x");
}

TEST(TransferTest, Materialize) {
  std::atomic<int> runs = 0;
  Data d = New(NewItem(Bytes(F("text/html"), "<a>"), counted("text/plain", runs, "a")),
               NewItem(Bytes(F("image/png"), "png")));
  // The request names plain first, but the result keeps the item's own order, html then plain. The
  // image item has no listed format and disappears.
  auto m = d.Materialize({F("text/plain"), F("text/html")});
  ASSERT_TRUE(m);
  ASSERT_EQ(m->Items().size(), 1u);
  EXPECT_EQ(m->Items()[0].Formats(), (std::vector<Format>{"text/html", "text/plain"}));
  EXPECT_EQ(m->Read("text/plain").value(), "a");
  // The read of m above used the eager copy, so the provider ran only during Materialize.
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(d.Materialize({}).error().Is(ErrUnavailable));
  EXPECT_TRUE(d.Materialize({F("x/y")}).error().Is(ErrUnavailable));
}

TEST(TransferTest, Operations) {
  struct Case {
    Operation in, want;
  };
  const Case cases[] = {{Operation(0), OpCopy}, {Operation(3), Operation(3)}, {Operation(4), OpNone},
                        {Operation(6), OpMove}};
  for (const auto& c : cases) EXPECT_EQ(Allowed(c.in), c.want) << int(c.in);

  struct NCase {
    Offer offer;
    Operation accepted, want;
  };
  // In the first row, accepting nothing means copy only, so the suggested move is not possible. In
  // the fifth, a source that only moves meets a target that only copies, leaving nothing. In the
  // last, the suggestion 3 is not a single operation, so copy wins.
  const NCase ncases[] = {
      {{.Operations = OpCopy | OpMove, .Suggested = OpMove}, OpNone, OpCopy},
      {{.Operations = OpCopy | OpMove, .Suggested = OpMove}, OpCopy | OpMove, OpMove},
      {{.Operations = OpCopy | OpMove}, OpCopy | OpMove, OpCopy},
      {{.Operations = OpMove}, OpCopy | OpMove, OpMove},
      {{.Operations = OpMove, .Suggested = OpCopy}, OpCopy, OpNone},
      {{.Operations = OpCopy | OpMove, .Suggested = Operation(3)}, OpCopy | OpMove, OpCopy},
  };
  for (const auto& c : ncases) EXPECT_EQ(Negotiate(c.offer, c.accepted), c.want);
}

TEST(TransferDeathTest, ProgramFaults) {
  struct Case {
    std::function<void()> call;
    const char* message;
  };
  // The format with a NUL is built with an explicit length because F would stop at the NUL and
  // pass the valid "a".
  const Case cases[] = {
      {[] { Bytes(F(""), "x"); }, "transfer: invalid format"},
      {[] { Bytes(F("text/plain\n"), "x"); }, "transfer: invalid format"},
      {[] { Bytes(F("text\r/plain"), "x"); }, "transfer: invalid format"},
      {[] { Bytes(Format("a\0b", 3), "x"); }, "transfer: invalid format"},
      {[] { Lazy(F("text/plain\n"), [] { return base::Result<std::string>("x"); }); }, "transfer: invalid format"},
      {[] { Lazy(F("text/plain"), nullptr); }, "transfer: nil provider"},
      {[] { NewItem(Representation{}); }, "transfer: invalid or duplicate representation"},
      {[] { NewItem(Bytes(F("a/b"), "1"), Bytes(F("a/b"), "2")); }, "transfer: invalid or duplicate representation"},
  };
  // Each call runs in a child process that must die, and the message is matched as a regular
  // expression against its error output.
  for (const auto& c : cases) EXPECT_DEATH(c.call(), c.message);
}

}  // namespace
}  // namespace ruvi::transfer
