// The local backend's pieces without HTTP: tokens and their key, the usage
// store, the WAV reader, the clean-up pass and the form reader.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "cleanup.hpp"
#include "data_dir.hpp"
#include "recognizer.hpp"
#include "local_backend_fixture.hpp"
#include "token.hpp"
#include "wav.hpp"
#include "web_text.hpp"

namespace sayloom::local_backend {
namespace {

using testing::make_wav;
using testing::TempDir;
using testing::WavShape;

// Every byte of the key is set to fill, so key_of(1) and key_of(2) give two different keys for
// telling two signers apart.
TokenKey key_of(unsigned char fill) {
  TokenKey k{};
  k.fill(fill);
  return k;
}

// A minted token is three dot-separated parts, and verify hands back the e-mail it was minted for.
TEST(Token, MintedTokenCarriesTheEmailAndVerifies) {
  TokenSigner signer(key_of(1));
  const std::string token = signer.mint("ann@example.org", 1700000000);
  auto email = signer.verify(token);
  ASSERT_TRUE(email.ok()) << email.error().message();
  EXPECT_EQ(*email, "ann@example.org");

  // The program reads the e-mail from the payload itself, without the key.
  const auto payload = token.substr(token.find('.') + 1, token.rfind('.') - token.find('.') - 1);
  // The payload is the text between the first and the last dot; it decodes without any key to JSON
  // that carries the e-mail field.
  auto decoded = base64url_decode(payload);
  ASSERT_TRUE(decoded.ok());
  EXPECT_THAT(*decoded, ::testing::HasSubstr(R"("email":"ann@example.org")"));
}

// Every case must fail verify, and the error message must never echo the token text back.
TEST(Token, RefusesEverythingNotSignedWithItsKey) {
  TokenSigner signer(key_of(1));
  const std::string good = signer.mint("ann@example.org", 1700000000);
  const std::string other_key = TokenSigner(key_of(2)).mint("ann@example.org", 1700000000);
  const auto dot1 = good.find('.');
  const auto dot2 = good.rfind('.');
  // Same signature, payload changed to another account.
  const std::string forged_payload = good.substr(0, dot1 + 1) +
                                     base64url_encode(R"({"email":"eve@example.org"})") +
                                     good.substr(dot2);
  // An unsigned token ("alg":"none") for the same account.
  const std::string unsigned_token = base64url_encode(R"({"alg":"none"})") + "." +
                                     good.substr(dot1 + 1, dot2 - dot1 - 1) + ".";
  struct Case {
    const char* name;
    std::string token;
  };
  // The cases cover a signature from the other key, a payload swapped under the good signature, a
  // header that claims no algorithm, and broken framing: zero, one, two or four parts, a shortened
  // signature and a signature that is not base64url.
  const Case cases[] = {
      {"another key", other_key},
      {"payload swapped", forged_payload},
      {"unsigned", unsigned_token},
      {"empty", ""},
      {"no dots", "abc"},
      {"two parts", good.substr(0, dot2)},
      {"four parts", good + ".x"},
      {"signature cut", good.substr(0, good.size() - 3)},
      {"signature not base64url", good.substr(0, dot2 + 1) + "!!!!"},
  };
  for (const auto& c : cases) {
    auto r = signer.verify(c.token);
    EXPECT_FALSE(r.ok()) << c.name;
    // The empty token is left out of the message check because std::string::find of an empty
    // string returns 0, which would fail the check every time.
    if (!r.ok() && !c.token.empty()) {
      EXPECT_EQ(r.error().message().find(c.token), std::string::npos) << c.name << ": token in message";
    }
  }
}

// Inputs of 0 to 3 bytes cover each length remainder mod 3; the last one is built with an explicit
// length so its embedded NUL is kept.
TEST(Base64Url, RoundTripsAndRefusesMalformedText) {
  for (std::string bytes : {std::string(""), std::string("f"), std::string("fo"), std::string("foo"),
                            std::string("\xff\x00\x10", 3)}) {
    auto back = base64url_decode(base64url_encode(bytes));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, bytes);
  }
  // Each of these is refused: padding characters, a single leftover character, a final character
  // with unused bits set, the '+' and '/' of the standard alphabet, and a space.
  for (const char* bad : {"Zg==", "Z", "Zh", "a+b/", "ab c"}) EXPECT_FALSE(base64url_decode(bad).ok()) << bad;
}

// On first use the key file is created with mode 0600 and 32 bytes, inside a folder with mode
// 0700; a second call reads the same key back.
TEST(TokenKeyFile, IsMadePrivateOnFirstStartAndKeptAfterwards) {
  TempDir dir;
  auto first = load_or_create_key(dir.path() / "data");
  ASSERT_TRUE(first.ok()) << first.error().long_form();
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "data" / "token.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  ASSERT_EQ(::stat((dir.path() / "data").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto second = load_or_create_key(dir.path() / "data");
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*first, *second);  // tokens stay valid across restarts
}

// Loading an existing key resets a 0644 file to 0600, while a file of the wrong size is refused;
// "short" is 5 bytes, hence the expected message.
TEST(TokenKeyFile, LooseModeIsTightenedAndAWrongSizeIsRefused) {
  TempDir dir;
  ASSERT_TRUE(load_or_create_key(dir.path()).ok());
  const auto file = dir.path() / "token.key";
  ::chmod(file.c_str(), 0644);
  ASSERT_TRUE(load_or_create_key(dir.path()).ok());
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::ofstream(file, std::ios::trunc) << "short";
  auto r = load_or_create_key(dir.path());
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().message(), ::testing::HasSubstr("holds 5 bytes"));
}

// Counts add up per account, here 5 + 7 = 12, and reopening the folder reads them back from disk.
TEST(UsageStore, CountsPerAccountAndSurvivesARestart) {
  TempDir dir;
  {
    auto store = UsageStore::open(dir.path());
    ASSERT_TRUE(store.ok());
    EXPECT_EQ(store->used("a@x"), 0u);
    ASSERT_TRUE(store->add("a@x", 5).ok());
    auto now = store->add("a@x", 7);
    ASSERT_TRUE(now.ok());
    EXPECT_EQ(*now, 12u);
    ASSERT_TRUE(store->add("b@x", 1).ok());
  }
  auto again = UsageStore::open(dir.path());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->used("a@x"), 12u);
  EXPECT_EQ(again->used("b@x"), 1u);

  // A negative count in usage.json makes open fail rather than load.
  std::ofstream(dir.path() / "usage.json", std::ios::trunc) << R"({"a@x": -3})";
  EXPECT_FALSE(UsageStore::open(dir.path()).ok());
}

// The samples include both 16-bit extremes, so sign handling in the little-endian decode is
// checked.
TEST(Wav, ReadsTheProgramsRecordingsAndTolerantHeaderSizes) {
  const std::vector<std::int16_t> samples = {0, 1000, -1000, 32767, -32768};
  auto pcm = read_wav(make_wav(samples), 16000);
  ASSERT_TRUE(pcm.ok()) << pcm.error().message();
  EXPECT_EQ(pcm->samples, samples);
  EXPECT_EQ(pcm->sample_rate, 16000u);

  // A header whose sizes were never filled in (recording cut short).
  std::string unfinished = make_wav(samples);
  // In make_wav's 44-byte layout, offset 4 holds the RIFF size and offset 40 holds the data size;
  // zeroing both mimics a header whose sizes were never written.
  for (std::size_t at : {4u, 40u})
    for (int i = 0; i < 4; ++i) unfinished[at + static_cast<std::size_t>(i)] = 0;
  pcm = read_wav(unfinished, 16000);
  ASSERT_TRUE(pcm.ok());
  EXPECT_EQ(pcm->samples, samples);

  // An extra chunk before the data (LIST metadata) is skipped.
  std::string with_list = make_wav(samples);
  // Inserting at offset 36 puts a chunk between "fmt " and "data": the id, a little-endian size of
  // 4, and 4 bytes of payload make 12 bytes, given explicitly because of the NULs.
  with_list.insert(36, std::string("LIST\x04\x00\x00\x00info", 12));
  pcm = read_wav(with_list, 16000);
  ASSERT_TRUE(pcm.ok());
  EXPECT_EQ(pcm->samples, samples);
}

// Each case is refused, and its message must name the reason.
TEST(Wav, RefusesWhatTheRecogniserCannotUse) {
  const std::vector<std::int16_t> s(100, 5);
  struct Case {
    const char* name;
    std::string bytes;
    const char* message_part;
  };
  // "header only" stops at byte 30, inside the 16-byte format body that ends at 36; "no data
  // chunk" stops exactly where "data" would begin.
  const Case cases[] = {
      {"empty", "", "empty"},
      {"text", "hello, this is not audio", "not a WAV"},
      {"riff but not wave", "RIFF\x10\x00\x00\x00AVI LIST", "not a WAV"},
      {"stereo", make_wav(s, {.channels = 2}), "mono"},
      {"44.1 kHz", make_wav(s, {.rate = 44100}), "16000 Hz"},
      {"8 bit", make_wav(s, {.bits = 8}), "16-bit"},
      {"float", make_wav(s, {.format = 3, .bits = 32}), "16-bit"},
      {"header only", make_wav(s).substr(0, 30), "format chunk is too short"},
      {"no data chunk", make_wav(s).substr(0, 36), "no audio data"},
  };
  for (const auto& c : cases) {
    auto r = read_wav(c.bytes, 16000);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_THAT(r.error().message(), ::testing::HasSubstr(c.message_part)) << c.name;
  }
}

TEST(Cleanup, LightDeterministicPass) {
  struct Case {
    const char* in;
    bool remove_fillers;
    const char* out;
  };
  // Whitespace collapses to single spaces, the first letter is raised, and a full stop is added
  // unless the text already ends in punctuation; fillers go only as whole words, and the commas
  // around them go with them.
  const Case cases[] = {
      {"hello world", true, "Hello world."},
      {"  hello \n\t  world  ", true, "Hello world."},
      {"is it done?", true, "Is it done?"},
      {"Already fine.", true, "Already fine."},
      {"um so we uh ship it", true, "So we ship it."},
      {"um so we uh ship it", false, "Um so we uh ship it."},
      {"well, um, we ship, uh.", true, "Well, we ship."},
      {"Umbrella is under the hmm table", true, "Umbrella is under the table."},
      {"um uh", true, ""},
      {"", true, ""},
      {"   ", true, ""},
      {"élan vital", true, "élan vital."},
      {"wait…", true, "Wait…"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(clean_up(c.in, {.remove_fillers = c.remove_fillers}), c.out) << '"' << c.in << '"';
  // The recogniser writes the pronoun I in small letters; only English text
  // has it.
  const struct {
    const char* in;
    bool english;
    const char* out;
  } pronoun_cases[] = {
      {"yes i think i'm done and i've said it, i", true, "Yes I think I'm done and I've said it, I."},
      {"i. i, it is in ink", true, "I. I, it is in ink."},
      {"ho visto i ragazzi", false, "Ho visto i ragazzi."},
  };
  // The lone pronoun i is capitalised, including in contractions, only when english is set.
  for (const auto& c : pronoun_cases)
    EXPECT_EQ(clean_up(c.in, {.english = c.english}), c.out) << '"' << c.in << '"';
  // Words are split on any whitespace, so tabs and newlines count as separators.
  EXPECT_EQ(count_words("  one two\tthree\n"), 3u);
  EXPECT_EQ(count_words(""), 0u);
}

TEST(WebText, FormsUrlsAndHtml) {
  // A repeated key keeps its last value, '+' decodes to a space, an invalid escape such as %zz
  // stays literal, and a key without '=' maps to an empty string.
  auto form = parse_form("email=a%40b.c&x=1+2&&flag&email=last%2Bone%zz");
  EXPECT_EQ(form["email"], "last+one%zz");
  EXPECT_EQ(form["x"], "1 2");
  EXPECT_EQ(form["flag"], "");
  // Space becomes %20 rather than '+', while '.' and '~' pass through unescaped.
  EXPECT_EQ(url_encode("a+b@c.d ~/"), "a%2Bb%40c.d%20~%2F");
  EXPECT_EQ(html_escape(R"(<a href="x">&'</a>)"), "&lt;a href=&quot;x&quot;&gt;&amp;&#39;&lt;/a&gt;");
}

// A model folder that does not exist yields an error naming the package to install; 1600 samples
// is 0.1 s at 16000 Hz.
TEST(Recognizer, AMissingModelIsAnErrorNotACrash) {
  TempDir dir;
  PocketSphinxRecognizer recognizer(dir.path() / "no-model");
  auto text = recognizer.recognize(std::vector<std::int16_t>(1600, 0));
  ASSERT_FALSE(text.ok());
  EXPECT_THAT(text.error().message(), ::testing::HasSubstr("install pocketsphinx-en-us"));
}

}  // namespace
}  // namespace sayloom::local_backend
