// Speech to text. `Recognizer` is what the transcription endpoint needs;
// `PocketSphinxRecognizer` is the real one (CMU PocketSphinx with its US
// English model from the Debian packages).
//
// Threads: `recognize` may be called from any thread; the PocketSphinx
// decoder is not re-entrant, so calls take turns on one internal mutex (held
// for the whole decode). The model loads on the first call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace sayloom::local_backend {

class Recognizer {
 public:
  virtual ~Recognizer() = default;
  // 16 kHz mono samples to lower-case words joined by blanks (may be empty).
  virtual Result<std::string> recognize(const std::vector<std::int16_t>& samples) = 0;
};

// The model folder the Debian package installs.
std::filesystem::path default_model_dir();

class PocketSphinxRecognizer final : public Recognizer {
 public:
  explicit PocketSphinxRecognizer(std::filesystem::path model_dir);
  ~PocketSphinxRecognizer() override;
  PocketSphinxRecognizer(const PocketSphinxRecognizer&) = delete;
  PocketSphinxRecognizer& operator=(const PocketSphinxRecognizer&) = delete;

  // Loads the model now (it is otherwise loaded by the first `recognize`).
  Result<void> load();
  Result<std::string> recognize(const std::vector<std::int16_t>& samples) override;

 private:
  struct Decoder;
  Result<void> load_locked();

  std::filesystem::path model_dir_;
  std::mutex mutex_;
  std::unique_ptr<Decoder> decoder_;
};

}  // namespace sayloom::local_backend
