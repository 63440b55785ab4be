// WAV writer for recordings: canonical RIFF/WAVE, 16-bit signed PCM, a
// 44-byte header whose two size fields are completed by `finalize`.
//
//   auto writer = WavWriter::create(path, {.channels = 1, .sample_rate = 16000});
//   writer->write_sample(1234);
//   writer->finalize();
//
// The file is created afresh with owner-only permissions: an existing file
// or link of that name is removed first and never followed, so a recording
// cannot be redirected into another file or read by other accounts in a
// shared temporary folder.
//
// The writer owns its file descriptor: every path out (failed creation,
// failed write, finalize, destruction) leaves no descriptor open.
// Destroying a writer that was not finalised finalises it on a best-effort
// basis, so the file always has a readable header.
//
// Threads: one writer is used by one thread at a time (the recorder keeps it
// behind a mutex); no locks of its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "core/error.hpp"

namespace sayloom::audio {

struct WavSpec {
  std::uint16_t channels = 1;
  std::uint32_t sample_rate = 16000;
};

inline constexpr std::size_t kWavHeaderSize = 44;

// The 44-byte header for 16-bit PCM with `data_bytes` of samples.
std::array<std::uint8_t, kWavHeaderSize> wav_header(const WavSpec& spec, std::uint32_t data_bytes);

class WavWriter {
 public:
  // Creates the file (replacing an existing one) and writes the header with
  // empty sizes. On failure no file is left behind.
  static Result<WavWriter> create(const std::filesystem::path& path, const WavSpec& spec);

  // Takes over `fd`, an open, writable, empty regular file (a ReservedWav),
  // and writes the header with empty sizes. The writer owns the descriptor
  // afterwards, also when this fails (it is closed then; the file stays).
  static Result<WavWriter> adopt(int fd, const WavSpec& spec);

  WavWriter(WavWriter&& other) noexcept;
  WavWriter& operator=(WavWriter&& other) noexcept;
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;
  ~WavWriter();

  // Appends one sample (buffered). A failure loses that sample and whatever
  // else was waiting in the buffer; the file stays consistent.
  Result<void> write_sample(std::int16_t sample);

  // Writes what is buffered, completes the two size fields and closes the
  // file. The file is closed afterwards whatever the outcome.
  Result<void> finalize();

  // Samples accepted so far (buffered or on disk).
  std::uint64_t samples_written() const { return (data_on_disk_ + buffered_) / 2; }
  bool is_open() const { return fd_ >= 0; }

 private:
  WavWriter(int fd, const WavSpec& spec) : fd_(fd), spec_(spec) {}
  Result<void> flush();

  static constexpr std::size_t kBufferBytes = 8192;
  // Largest data chunk whose RIFF size still fits in 32 bits.
  static constexpr std::uint64_t kMaxDataBytes = 0xFFFFFFFFull - 36;

  int fd_ = -1;
  WavSpec spec_;
  std::uint64_t data_on_disk_ = 0;  // sample bytes written after the header
  std::size_t buffered_ = 0;
  std::array<std::uint8_t, kBufferBytes> buffer_{};
};

}  // namespace sayloom::audio
