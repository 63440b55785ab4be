// The file of one recording, reserved before the recorder starts.
//
//   auto wav = ReservedWav::create(temp_dir, "sayloom-20261216-153000");
//   // -> ".../sayloom-20261216-153000.wav", or "-2.wav", "-3.wav", ... when
//   //    that name is taken
//   auto writer = wav->into_writer({.channels = 1, .sample_rate = 16000});
//
// Choosing the name and creating the file are one step: each candidate name
// is created exclusively (O_EXCL, never through a link, owner-only
// permissions), so two recordings started in the same second never share a
// file, and a name that another recording (or anybody else) holds is never
// removed or written through. The recorder later writes into the descriptor
// that the reservation opened; it never opens the name again.
//
// A reservation that is dropped without having become a writer (the
// microphone could not be opened, the recorder thread never started) removes
// its empty file again, as long as the name still refers to it.
//
// Threads: a ReservedWav is used by one thread at a time and may move
// between threads; no locks.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "audio/wav_writer.hpp"
#include "core/error.hpp"

namespace sayloom::audio {

class ReservedWav {
 public:
  // Candidates after the plain name: "-2" to "-<kMaxSuffix>".
  static constexpr std::size_t kMaxSuffix = 1000;

  // Creates the first free name of "<stem>.wav", "<stem>-2.wav", ... in
  // `dir`. Fails with the system error of the first candidate that fails for
  // another reason than "exists", or with "no free recording name" after
  // kMaxSuffix candidates.
  static Result<ReservedWav> create(const std::filesystem::path& dir, std::string_view stem);

  // "<stem>.wav" or "<stem>-<n>.wav" (n >= 2).
  static std::string candidate_name(std::string_view stem, std::size_t n);

  ReservedWav(ReservedWav&& other) noexcept;
  ReservedWav& operator=(ReservedWav&& other) noexcept;
  ReservedWav(const ReservedWav&) = delete;
  ReservedWav& operator=(const ReservedWav&) = delete;
  ~ReservedWav();

  const std::filesystem::path& path() const { return path_; }
  bool holds_file() const { return fd_ >= 0; }

  // Turns the reserved (empty) file into a WAV writer; afterwards this
  // reservation holds nothing. Fails when it was already used.
  Result<WavWriter> into_writer(const WavSpec& spec);

 private:
  ReservedWav(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  // Closes the descriptor and removes the file if the name still names it.
  void discard();

  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace sayloom::audio
