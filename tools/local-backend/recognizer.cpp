/*
 * Wraps a PocketSphinx decoder behind the Recognizer interface. The decoder is built lazily from
 * three paths under the model folder and then reused for every utterance. Both load and recognize
 * take the one mutex and go through load_locked, so the model loads at most once and decodes never
 * overlap. A failed load caches nothing and is tried again on the next call.
 */
#include "recognizer.hpp"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <string>
#include <vector>

namespace sayloom::local_backend {

namespace fs = std::filesystem;

// A model folder defined at build time is preferred, with en-us appended to it.
fs::path default_model_dir() {
#ifdef SAYLOOM_POCKETSPHINX_MODELDIR
  return fs::path(SAYLOOM_POCKETSPHINX_MODELDIR) / "en-us";
#else
  return "/usr/share/pocketsphinx/model/en-us";
#endif
}

// Owns the library's config and decoder and frees only what was allocated, decoder before config.
// A half-built Decoder can therefore be dropped on any error path.
struct PocketSphinxRecognizer::Decoder {
  cmd_ln_t* config = nullptr;
  ps_decoder_t* ps = nullptr;
  ~Decoder() {
    if (ps != nullptr) ps_free(ps);
    if (config != nullptr) cmd_ln_free_r(config);
  }
};

PocketSphinxRecognizer::PocketSphinxRecognizer(fs::path model_dir) : model_dir_(std::move(model_dir)) {}
PocketSphinxRecognizer::~PocketSphinxRecognizer() = default;

Result<void> PocketSphinxRecognizer::load() {
  std::lock_guard lock(mutex_);
  return load_locked();
}

Result<void> PocketSphinxRecognizer::load_locked() {
  if (decoder_) return ok();
  const fs::path hmm = model_dir_ / "en-us";
  const fs::path lm = model_dir_ / "en-us.lm.bin";
  const fs::path dict = model_dir_ / "cmudict-en-us.dict";
  // Checking the paths first gives an error that names the missing one instead of the library's
  // generic load failure.
  for (const auto& p : {hmm, lm, dict}) {
    std::error_code ec;
    if (!fs::exists(p, ec))
      return Error("speech model missing: " + p.string() + " (install pocketsphinx-en-us)");
  }
  // The library's own chatter would drown the backend's log.
  err_set_logfp(nullptr);
  auto decoder = std::make_unique<Decoder>();
  // Beam limits and phone-loop look-ahead: about a quarter less decoding time
  // than the library's defaults at the same accuracy on our test sentences.
  std::vector<std::string> args = {"-hmm", hmm.string(), "-lm", lm.string(), "-dict", dict.string(),
                                   "-logfn", "/dev/null", "-maxhmmpf", "3000", "-maxwpf", "5",
                                   "-pl_window", "10"};
  std::vector<char*> argv;
  // The parser wants mutable char* arguments; these point into args, which must outlive the parse
  // call.
  for (auto& a : args) argv.push_back(a.data());
  decoder->config = cmd_ln_parse_r(nullptr, ps_args(), static_cast<int32>(argv.size()), argv.data(), TRUE);
  if (decoder->config == nullptr) return Error("speech recogniser: bad configuration");
  decoder->ps = ps_init(decoder->config);
  if (decoder->ps == nullptr) return Error("speech recogniser: the model does not load");
  // Stored only after both steps succeed; on failure the local unique_ptr frees the partial
  // decoder.
  decoder_ = std::move(decoder);
  return ok();
}

Result<std::string> PocketSphinxRecognizer::recognize(const std::vector<std::int16_t>& samples) {
  std::lock_guard lock(mutex_);
  if (auto loaded = load_locked(); !loaded.ok()) return std::move(loaded).error();
  ps_decoder_t* ps = decoder_->ps;
  if (ps_start_utt(ps) < 0) return Error("speech recogniser: cannot start an utterance");
  // An empty recording skips processing but still starts and ends the utterance. FALSE and TRUE
  // ask for a normal search over the whole utterance in one call.
  if (!samples.empty() &&
      ps_process_raw(ps, samples.data(), samples.size(), FALSE, TRUE) < 0) {
    // Ends the utterance opened above so the decoder can start the next one.
    ps_end_utt(ps);
    return Error("speech recogniser: decoding failed");
  }
  if (ps_end_utt(ps) < 0) return Error("speech recogniser: decoding failed");
  std::int32_t score = 0;
  // The score is required by the call but unused; a null hypothesis becomes an empty string.
  const char* hyp = ps_get_hyp(ps, &score);
  return std::string(hyp == nullptr ? "" : hyp);
}

}  // namespace sayloom::local_backend
