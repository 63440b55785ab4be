/*
 * Parses a RIFF/WAVE file held in memory by walking its chunks from byte 12, keeping the fields of
 * each "fmt " chunk met and, at the first "data" chunk, checking them against 16-bit mono PCM at
 * the required rate before copying the samples. Other chunks are skipped by their declared size.
 */
#include "wav.hpp"

#include <cstring>

namespace sayloom::local_backend {

namespace {

// Little-endian read; the caller must ensure four bytes exist at `at`.
std::uint32_t le32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

std::uint16_t le16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

}  // namespace

Result<Pcm> read_wav(std::string_view bytes, std::uint32_t required_rate) {
  if (bytes.empty()) return Error("the file is empty");
  if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE")
    return Error("not a WAV file (no RIFF/WAVE header)");

  bool have_format = false;
  std::uint16_t format = 0, channels = 0, bits = 0;
  std::uint32_t rate = 0;
  std::size_t at = 12;
  // The eight-byte chunk header (four-byte id, four-byte size) must fit; a shorter tail ends the
  // walk.
  while (at + 8 <= bytes.size()) {
    const std::string_view id = bytes.substr(at, 4);
    const std::size_t size = le32(bytes, at + 4);
    const std::size_t body = at + 8;
    const std::size_t available = bytes.size() - body;
    if (id == "fmt ") {
      if (size < 16 || available < 16) return Error("WAV format chunk is too short");
      format = le16(bytes, body);
      channels = le16(bytes, body + 2);
      rate = le32(bytes, body + 4);
      bits = le16(bytes, body + 14);
      // An extensible format chunk of 40 bytes carries the real tag at offset 24, so an extensible
      // 16-bit PCM file is accepted as PCM.
      if (format == kFormatExtensible && size >= 40 && available >= 40) {
        format = le16(bytes, body + 24);  // the sub-format GUID starts with the format tag
      }
      have_format = true;
    } else if (id == "data") {
      if (!have_format) return Error("WAV data comes before its format");
      if (format != kFormatPcm || bits != 16)
        return Error::format("expected 16-bit integer PCM, got format {} with {} bits", format, bits);
      if (channels != 1) return Error::format("expected mono audio, got {} channels", channels);
      if (rate != required_rate)
        return Error::format("expected {} Hz audio, got {} Hz", required_rate, rate);
      // A size of 0 or one past the end: a header that was never finalised.
      const std::size_t length = (size == 0 || size > available) ? available : size;
      Pcm pcm;
      pcm.sample_rate = rate;
      // An odd trailing byte is dropped, since each sample needs two.
      pcm.samples.resize(length / 2);
      for (std::size_t i = 0; i < pcm.samples.size(); ++i)
        pcm.samples[i] = static_cast<std::int16_t>(le16(bytes, body + 2 * i));
      return pcm;
    }
    // A chunk that claims more than remains cannot be stepped over, so the walk stops with the
    // no-data error.
    if (size > available) break;
    // Example: a 5-byte chunk whose header is at 12 has its body at 20, so the next header is at
    // 20 + 5 + 1 = 26.
    at = body + size + (size & 1);  // chunks are padded to even sizes
  }
  return Error("WAV file has no audio data");
}

}  // namespace sayloom::local_backend
