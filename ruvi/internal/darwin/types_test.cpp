// Pasteboard types and transfer formats: the fixed rows, the process's translations,
// the framework's hexadecimal identifiers and UTType's answers.
#include "ruvi/internal/darwin/types.hpp"

#include <gtest/gtest.h>

#include "ruvi/internal/darwin/darwin_test.hpp"

namespace ruvi::darwin {
namespace {

using TypeMapping = testing::Bridge;

long utTypeQueries() { return reinterpret_cast<long (*)()>(mustDlsymDefault("zrut_queries"))(); }

TEST_F(TypeMapping, FixedRowsBothWays) {
  const std::pair<std::string, std::string> toType[] = {
      {"image/png", "public.png"},
      {"text/html", "public.html"},
      {"text/plain", "public.utf8-plain-text"},
      {"text/uri-list", "dev.ruvi.uri-list"},
      {"application/x-ruvi-file-list", "public.file-url"},
  };
  for (const auto& [format, type] : toType) {
    EXPECT_EQ(macType(format), type) << format;
    EXPECT_EQ(macFormat(type), format) << type;
  }
  // Types that come back as a format whose own type is another.
  const std::pair<std::string, std::string> toFormat[] = {
      {"public.url", "text/uri-list"},
      {"public.plain-text", "text/plain"},
      {"NSStringPboardType", "text/plain"},
  };
  for (const auto& [type, format] : toFormat) EXPECT_EQ(macFormat(type), format) << type;
}

TEST_F(TypeMapping, UTTypeIsAskedOncePerFormat) {
  const long before = utTypeQueries();
  EXPECT_EQ(macType("application/x-perl"), "org.freedesktop.mime.application.x-perl");
  EXPECT_EQ(macType("application/x-perl"), "org.freedesktop.mime.application.x-perl");
  EXPECT_EQ(utTypeQueries(), before + 1);
  // The way back comes from the table the first translation filled.
  EXPECT_EQ(macFormat("org.freedesktop.mime.application.x-perl"), "application/x-perl");
  EXPECT_EQ(utTypeQueries(), before + 1);
  EXPECT_EQ(macType("application/pdf"), "com.adobe.pdf");
}

TEST_F(TypeMapping, TypesFromElsewhereAskUTType) {
  // Never translated in this process: UTType's preferred MIME type, else the type itself.
  EXPECT_EQ(macFormat("public.jpeg"), "image/jpeg");
  EXPECT_EQ(macFormat("com.example.private"), "com.example.private");
  EXPECT_EQ(macFormat("public.file-url-ish"), "public.file-url-ish");
  EXPECT_EQ(macFormat(""), "");
}

TEST_F(TypeMapping, FormatsUTTypeDoesNotKnowTravelInHexadecimal) {
  EXPECT_EQ(macType("a/b"), "dev.ruvi.mime.612f62");
  EXPECT_EQ(macFormat("dev.ruvi.mime.612f62"), "a/b");
  // Identifiers written by another process (nothing in this process's tables) decode
  // too, in either letter case.
  EXPECT_EQ(macFormat("dev.ruvi.mime.632f64"), "c/d");
  EXPECT_EQ(macFormat("dev.ruvi.mime.6170706C69636174696F6E2F782D6D696E65"), "application/x-mine");
}

TEST_F(TypeMapping, InvalidHexadecimalIsNotDecoded) {
  for (const char* type : {"dev.ruvi.mime.", "dev.ruvi.mime.6", "dev.ruvi.mime.6g2f62", "dev.ruvi.mime.612f6"}) {
    EXPECT_EQ(macFormat(type), type);
  }
}

}  // namespace
}  // namespace ruvi::darwin
