// Real speech recognition through the transcription endpoint: espeak-ng says
// known sentences, sox makes the program's recording format of them (16 kHz
// mono 16-bit), and PocketSphinx must bring back most of the words. Synthetic
// speech is hard for a model trained on people, so the bar is a modest share
// of the words, never an exact transcript.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "local_backend_fixture.hpp"
#include "server.hpp"
#include "support/word_overlap.hpp"
#include "web_text.hpp"

namespace sayloom::local_backend {
namespace {

using testing::TempDir;
using sayloom::testing::shared_words;
using sayloom::testing::words_of;

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(Recognition, EspeakSentencesComeBackWithMostOfTheirWords) {
  TempDir dir;
  BackendOptions options;
  options.data_dir = dir.path() / "data";
  auto backend = LocalBackend::create(std::move(options),
                                      std::make_unique<PocketSphinxRecognizer>(default_model_dir()));
  ASSERT_TRUE(backend.ok()) << backend.error().long_form();
  auto port = (*backend)->bind(0);
  ASSERT_TRUE(port.ok());
  std::thread server([&] { (*backend)->run(); });
  httplib::Client client("127.0.0.1", *port);
  client.set_read_timeout(240, 0);

  auto form = client.Post("/connect-app", "email=speech%40example.org", "application/x-www-form-urlencoded");
  ASSERT_TRUE(form);
  const auto from = form->body.find("token=") + 6;
  const std::string token = form->body.substr(from, form->body.find("&amp;", from) - from);
  const httplib::Headers auth = {{"Authorization", "Bearer " + token}};

  const std::vector<std::string> sentences = {
      "The quick brown fox jumps over the lazy dog. Please send the weekly report to the team "
      "before Friday.",
      "I would like to schedule a meeting with the sales team next Tuesday morning.",
      "Please call me back when you have time to talk about the new project.",
  };
  std::size_t shared = 0, total = 0;
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    const auto raw = dir.path() / ("say" + std::to_string(i) + ".wav");
    const auto wav = dir.path() / ("rec" + std::to_string(i) + ".wav");
    const std::string text_file = (dir.path() / ("say" + std::to_string(i) + ".txt")).string();
    std::ofstream(text_file) << sentences[i];
    // Paths are this test's own temporary files; the sentence goes through a file.
    // espeak-ng opens a sound server connection even when it writes a file:
    // pointed at none, it never reaches (or starts) the user's own.
    const std::string say = "env PULSE_SERVER=unix:/nonexistent/sound-server espeak-ng -v en-us+klatt4 -s 150 -f '" + text_file + "' -w '" + raw.string() + "'";
    const std::string convert = "sox -G '" + raw.string() + "' -r 16000 -c 1 -b 16 '" + wav.string() + "'";
    ASSERT_EQ(std::system(say.c_str()), 0) << say;
    ASSERT_EQ(std::system(convert.c_str()), 0) << convert;

    httplib::MultipartFormDataItems items = {{"file", read_file(wav), "audio.wav", "audio/wav"},
                                             {"preset", "balanced", "", ""},
                                             {"language", "en", "", ""}};
    auto res = client.Post("/api/v1/transcribe", auth, items);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    const auto reply = nlohmann::json::parse(res->body);
    const std::string heard = reply["text"];
    const std::size_t n = shared_words(sentences[i], heard);
    std::cout << "said:  " << sentences[i] << "\nheard: " << heard << "\nshared " << n << " of "
              << words_of(sentences[i]).size() << " words\n";
    shared += n;
    total += words_of(sentences[i]).size();
    EXPECT_EQ(reply["words_used"].get<std::size_t>() >= words_of(heard).size(), true);
  }
  const double overlap = static_cast<double>(shared) / static_cast<double>(total);
  std::cout << "word overlap: " << shared << "/" << total << " = " << overlap << "\n";
  RecordProperty("word_overlap_percent", static_cast<int>(overlap * 100));
  EXPECT_GE(overlap, 0.4);

  (*backend)->stop();
  server.join();
}

}  // namespace
}  // namespace sayloom::local_backend
