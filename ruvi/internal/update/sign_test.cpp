/*
 * Checks the Base64 decoder, the key parser and the signature check, first each on its own and
 * then together. Keys and signatures made by the test helpers are passed as Base64 text, the form
 * the functions under test accept, and each valid case is set against near misses that must give
 * the same single error. Published RFC 8032 vectors close the file, so the result does not rest on
 * the helpers' own signing alone.
 */
#include "ruvi/internal/update/sign.hpp"

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "ruvi/internal/update/update_test.hpp"

namespace ruvi::update {
namespace {

using test::Base64;
using test::SigningKey;

// Two digits make one byte, so "af82" gives 0xAF and 0x82. An odd last digit would be dropped, and
// empty text gives an empty string.
std::string fromHex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

// The span borrows the string's bytes, so the string must outlive it; a temporary such as msg +
// "x" lasts until the end of the full expression, which covers the Verify call.
std::span<const unsigned char> bytes(std::string_view s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

TEST(Base64, Table) {
  struct {
    std::string_view in;
    const char* want;  // null: an error
  } cases[] = {
      {"", ""},
      {"TWFu", "Man"},
      {"TWE=", "Ma"},
      {"TQ==", "M"},
      {"TW\r\nE=\n", "Ma"},  // line breaks anywhere are skipped
      {"+/+/", "\xfb\xff\xbf"},
      {"TWE", nullptr},     // padding is required
      {"TQ=", nullptr},
      {"TQ===", nullptr},
      {"T===", nullptr},
      {"TQ=A", nullptr},    // nothing after padding
      {"TQ==TWFu", nullptr},
      {"TW E=", nullptr},   // other white space is not skipped
      {"TWE\t", nullptr},
      {"TW-_", nullptr},    // the URL alphabet is not this one
  };
  for (const auto& c : cases) {
    // The refusals come from different steps: "TWE" fails the length check, "T===" has padding too
    // early, "TQ=A" has a character after it, and in "TQ==TWFu" the padded group is not the last
    // one.
    auto got = decodeBase64(c.in);
    if (c.want) {
      ASSERT_TRUE(got) << c.in << ": " << got.error().Message();
      EXPECT_EQ(*got, c.want) << c.in;
    } else {
      EXPECT_FALSE(got) << c.in;
    }
  }
}

TEST(PublicKey, TrimmedAndExactlyThirtyTwoBytes) {
  const std::string raw(32, '\x07');
  const std::string text = Base64(raw);
  for (const std::string& ok : {text, "  " + text + " ", text + "\n", "\t" + text + "\r\n"}) {
    auto key = ParsePublicKey(ok);
    ASSERT_TRUE(key) << ok;
    EXPECT_EQ(std::string(key->begin(), key->end()), raw);
  }
  // 31, 32 and 33 bytes all encode to 44 characters, so only the decoded size tells the first two
  // cases from a good key. The 43-character text fails in the decoder instead, as its length is
  // not a multiple of 4.
  for (const std::string& bad : {Base64(std::string(31, 'a')), Base64(std::string(33, 'a')), std::string(""),
                                 text.substr(0, 43), "!" + text.substr(1)}) {
    auto key = ParsePublicKey(bad);
    ASSERT_FALSE(key) << bad;
    EXPECT_EQ(key.error().Message(), "invalid update public key");
    EXPECT_TRUE(key.error().Is(ErrInvalidPublicKey));
  }
}

TEST(Verify, SignatureOverTheDigestOnly) {
  SigningKey signer;
  const auto key = ParsePublicKey(signer.PublicBase64()).value();
  const std::string file = "the archive's bytes\n";
  const auto digest = test::SHA256Of(file);
  // A view into digest, which must stay alive and unchanged while the signatures below are made.
  const std::string_view digestBytes(reinterpret_cast<const char*>(digest.data()), digest.size());
  const std::string hexDigest = base::HexLower(digest);

  EXPECT_TRUE(Verify(key, digest, signer.SignFile(file)));

  const std::string good = signer.SignFile(file);
  std::string flipped = Base64(signer.Sign(digestBytes));
  // The replacement is another letter of the alphabet, so the text still decodes to 64 bytes and
  // the refusal has to come from the signature check itself.
  flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
  struct {
    const char* what;
    std::string signature;
  } bad[] = {
      {"over the file itself", Base64(signer.Sign(file))},
      {"over the hexadecimal digest", Base64(signer.Sign(hexDigest))},
      {"by another key", SigningKey().SignFile(file)},
      {"not Base64", "not a signature"},
      {"63 bytes", Base64(signer.Sign(digestBytes).substr(0, 63))},
      {"65 bytes", Base64(signer.Sign(digestBytes) + "x")},
      {"empty", ""},
      {"one character changed", flipped},
      {"padded with a space", " " + good},
  };
  for (const auto& b : bad) {
    auto st = Verify(key, digest, b.signature);
    ASSERT_FALSE(st) << b.what;
    // Decoding, length and signature failures must read the same to the caller.
    EXPECT_EQ(st.error().Message(), "the update is not signed with the app's key") << b.what;
    EXPECT_TRUE(st.error().Is(ErrNotSigned));
  }
  // A line break inside the Base64 text is not a change.
  EXPECT_TRUE(Verify(key, digest, good.substr(0, 40) + "\r\n" + good.substr(40) + "\n"));
}

TEST(Verify, OneFlippedByteOfASignedArchiveFails) {
  SigningKey signer;
  const auto key = ParsePublicKey(signer.PublicBase64()).value();
  std::string archive = test::MakeArchive({test::F("Name.app/Contents/Info.plist", "<plist/>")});
  const std::string signature = signer.SignFile(archive);
  EXPECT_TRUE(Verify(key, test::SHA256Of(archive), signature));
  for (std::size_t at : {std::size_t(0), archive.size() / 2, archive.size() - 1}) {
    std::string changed = archive;
    // Flips one bit of the first, middle or last byte; the digest is taken again from the changed
    // copy, while the signature stays that of the untouched archive.
    changed[at] ^= 0x01;
    EXPECT_FALSE(Verify(key, test::SHA256Of(changed), signature)) << at;
  }
}

// RFC 8032, section 7.1: an independent check of the Ed25519 arithmetic.
TEST(Verify, RFC8032Vectors) {
  struct {
    const char *pub, *msg, *sig;
  } vectors[] = {
      {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
      {"ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
       "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17ad9bef1177331a704"},
  };
  for (const auto& v : vectors) {
    // The vectors are raw bytes in hexadecimal, so they are encoded as Base64 to go through the
    // same parsing as real input.
    auto key = ParsePublicKey(Base64(fromHex(v.pub)));
    ASSERT_TRUE(key) << v.pub;
    const std::string msg = fromHex(v.msg);
    EXPECT_TRUE(Verify(*key, bytes(msg), Base64(fromHex(v.sig)))) << v.pub;
    // One added byte must break the match, also for the first vector, whose message is empty. The
    // messages here are not digests: Verify takes a message of any length.
    EXPECT_FALSE(Verify(*key, bytes(msg + "x"), Base64(fromHex(v.sig)))) << v.pub;
  }
}

}  // namespace
}  // namespace ruvi::update
