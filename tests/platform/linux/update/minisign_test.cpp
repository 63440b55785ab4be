// The signature check against keys and signatures of the minisign tool.
#include "platform/linux/update/minisign.hpp"

#include "minisign_tool.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace sayloom::platform::linux_update {
namespace {

using ::testing::HasSubstr;
using test::MinisignKey;
using test::ScopedTempDir;

struct MinisignTest : ::testing::Test {
  ScopedTempDir dir;
  MinisignKey key{dir.path(), "release"};
  MinisignKey other{dir.path(), "other"};
  std::filesystem::path file = dir.path() / "package";
  std::string content = std::string("#!/bin/sh\necho new\n") + std::string(70000, 'x') + std::string(1, '\0') + "end";

  MinisignTest() { test::write_all(file, content); }

  PublicKey public_key(const MinisignKey& k) const {
    Result<PublicKey> parsed = parse_public_key(k.public_base64());
    EXPECT_TRUE(parsed.ok()) << (parsed ? "" : parsed.error().long_form());
    return parsed ? *parsed : PublicKey{};
  }
};

TEST_F(MinisignTest, BothFormsOfAGoodSignatureHold) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy Ed" : "prehashed ED");
    std::string text = key.sign(file, legacy);
    Result<Signature> sig = parse_signature(test::to_base64(text));
    ASSERT_TRUE(sig.ok()) << sig.error().long_form();
    EXPECT_EQ(sig->prehashed, !legacy);
    EXPECT_THAT(sig->trusted_comment, HasSubstr("file:package"));
    Result<void> in_memory = verify(public_key(key), *sig, content);
    EXPECT_TRUE(in_memory.ok()) << in_memory.error().long_form();
    Result<void> from_file = verify_file(public_key(key), *sig, file);
    EXPECT_TRUE(from_file.ok()) << from_file.error().long_form();
  }
}

TEST_F(MinisignTest, RefusesWhatTheKeyDidNotSign) {
  std::string good = key.sign(file);
  std::string by_other = other.sign(file);
  // The trusted comment changed: the file signature still holds, the global one does not.
  std::string comment_changed = good;
  comment_changed.replace(comment_changed.find("\ntrusted comment: ") + 18, 1, "X");
  std::string changed_content = content;
  changed_content[content.size() / 2] ^= 0x01;

  struct Case {
    const char* name;
    std::string signature;
    std::string message;
    const char* error;
  };
  for (const Case& c : {
           Case{"another key", by_other, content, "another key"},
           Case{"one byte changed", good, changed_content, "does not match the file"},
           Case{"trusted comment changed", comment_changed, content, "trusted comment's signature"},
       }) {
    SCOPED_TRACE(c.name);
    Result<Signature> sig = parse_signature_text(c.signature);
    ASSERT_TRUE(sig.ok()) << sig.error().long_form();
    Result<void> checked = verify(public_key(key), *sig, c.message);
    ASSERT_FALSE(checked.ok());
    EXPECT_THAT(checked.error().message(), HasSubstr(c.error));
  }
}

TEST_F(MinisignTest, MalformedSignaturesAndKeysAreErrors) {
  std::string good = key.sign(file);
  std::string no_global = good.substr(0, good.rfind('\n', good.size() - 2) + 1);
  std::string short_line = good;
  short_line.erase(good.find('\n') + 10, 8);
  for (const std::string& text : {good.substr(0, good.size() / 2), no_global, short_line, std::string(),
                                  std::string("untrusted comment: x\nRUQ=\ntrusted comment: y\nAAAA\n")}) {
    EXPECT_FALSE(parse_signature_text(text).ok()) << text;
  }
  EXPECT_FALSE(parse_signature("not base64 !").ok());
  EXPECT_FALSE(parse_signature(test::to_base64(good).substr(0, 100)).ok());

  std::string key_text = test::read_all(key.public_file);
  EXPECT_TRUE(parse_public_key_text(key_text).ok());
  EXPECT_TRUE(parse_public_key_text(key_text.substr(key_text.find('\n') + 1)).ok()) << "a bare key line";
  EXPECT_FALSE(parse_public_key("").ok());
  EXPECT_FALSE(parse_public_key(test::to_base64(key_text.substr(0, key_text.size() - 6))).ok());
  EXPECT_FALSE(parse_public_key(test::to_base64("untrusted comment: x\nRWQ=\n")).ok());
}

TEST(MinisignKeyIdTest, PrintsLikeMinisign) {
  EXPECT_EQ(key_id_text({0x81, 0xBC, 0x47, 0x11, 0x3E, 0xEF, 0x05, 0x47}), "4705EF3E1147BC81");
}

}  // namespace
}  // namespace sayloom::platform::linux_update
