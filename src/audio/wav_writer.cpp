/*
 * Writes 16-bit PCM WAV files through a raw descriptor. create or adopt writes a header with zero
 * sizes, write_sample packs little-endian samples into an 8 KiB buffer, flush appends that buffer
 * to the file, and finalize rewrites the header at offset 0 with the final data size and then
 * closes the file. data_on_disk_ counts only bytes that actually reached the file, so the header
 * that finalize writes matches the data chunk even after a failed flush. Move assignment and the
 * destructor finalize an open writer first, so each descriptor is closed exactly once.
 */
#include "audio/wav_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "core/os_error.hpp"

namespace sayloom::audio {

namespace {

// Little-endian, as RIFF requires: 0x1234 becomes the bytes 0x34, 0x12.
void put_u16(std::uint8_t* at, std::uint16_t v) {
  at[0] = static_cast<std::uint8_t>(v & 0xFF);
  at[1] = static_cast<std::uint8_t>(v >> 8);
}

void put_u32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF);
}

// Writes every byte at the current position; returns 0 or errno.
int write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    // A short write moves data forward and loops for the rest; EINTR retries without progress.
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

// Writes every byte at `offset`; returns 0 or errno.
int pwrite_all(int fd, const std::uint8_t* data, std::size_t size, off_t offset) {
  while (size > 0) {
    // pwrite leaves the file position alone, so the offset is advanced by hand alongside data.
    const ssize_t n = ::pwrite(fd, data, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return 0;
}

constexpr std::uint16_t kBitsPerSample = 16;
constexpr std::uint16_t kBytesPerSample = kBitsPerSample / 8;

}  // namespace

std::array<std::uint8_t, kWavHeaderSize> wav_header(const WavSpec& spec, std::uint32_t data_bytes) {
  std::array<std::uint8_t, kWavHeaderSize> h{};
  const auto block_align = static_cast<std::uint16_t>(spec.channels * kBytesPerSample);
  std::memcpy(&h[0], "RIFF", 4);
  // The RIFF size counts everything after its own 8 bytes: the 36 remaining header bytes plus the
  // samples. One second of mono 16 kHz audio gives 32000 data bytes and a RIFF size of 32036.
  put_u32(&h[4], 36 + data_bytes);
  std::memcpy(&h[8], "WAVE", 4);
  std::memcpy(&h[12], "fmt ", 4);
  put_u32(&h[16], 16);
  put_u16(&h[20], 1);  // PCM, integer samples
  put_u16(&h[22], spec.channels);
  put_u32(&h[24], spec.sample_rate);
  // Byte rate is sample_rate times block_align: 16000 × 2 = 32000 for mono.
  put_u32(&h[28], spec.sample_rate * block_align);
  put_u16(&h[32], block_align);
  put_u16(&h[34], kBitsPerSample);
  std::memcpy(&h[36], "data", 4);
  put_u32(&h[40], data_bytes);
  return h;
}

Result<WavWriter> WavWriter::create(const std::filesystem::path& path, const WavSpec& spec) {
  // Replace, never follow: a link or file planted under the recording's
  // name is removed (when we may) and O_EXCL refuses anything that is back.
  (void)::unlink(path.c_str());
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return os_error(errno);

  const auto header = wav_header(spec, 0);
  if (const int err = write_all(fd, header.data(), header.size()); err != 0) {
    ::close(fd);
    ::unlink(path.c_str());
    return os_error(err);
  }
  return WavWriter(fd, spec);
}

Result<WavWriter> WavWriter::adopt(int fd, const WavSpec& spec) {
  if (fd < 0) return Error("the WAV file is already closed");
  const auto header = wav_header(spec, 0);
  int err = 0;
  // Truncating and rewinding puts the header at offset 0 and drops whatever the descriptor already
  // held.
  if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
    err = errno;
  } else {
    err = write_all(fd, header.data(), header.size());
  }
  if (err != 0) {
    ::close(fd);
    return os_error(err);
  }
  return WavWriter(fd, spec);
}

WavWriter::WavWriter(WavWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      spec_(other.spec_),
      data_on_disk_(std::exchange(other.data_on_disk_, 0)),
      buffered_(std::exchange(other.buffered_, 0)),
      buffer_(other.buffer_) {}

WavWriter& WavWriter::operator=(WavWriter&& other) noexcept {
  if (this != &other) {
    // The replaced writer's file gets its header completed and its descriptor closed before this
    // writer takes over other's descriptor.
    if (is_open()) (void)finalize();
    fd_ = std::exchange(other.fd_, -1);
    spec_ = other.spec_;
    data_on_disk_ = std::exchange(other.data_on_disk_, 0);
    buffered_ = std::exchange(other.buffered_, 0);
    buffer_ = other.buffer_;
  }
  return *this;
}

WavWriter::~WavWriter() {
  if (is_open()) (void)finalize();
}

Result<void> WavWriter::write_sample(std::int16_t sample) {
  if (!is_open()) return Error("the WAV file is already closed");
  // Buffered bytes count as well, so data_on_disk_ never grows past kMaxDataBytes and the 32-bit
  // size fields stay exact.
  if (data_on_disk_ + buffered_ + kBytesPerSample > kMaxDataBytes) {
    return Error("the WAV data chunk is full");
  }
  // Flushes only when the next 2 bytes would not fit, so the 8192-byte buffer holds 4096 samples
  // per write.
  if (buffered_ + kBytesPerSample > buffer_.size()) {
    if (auto flushed = flush(); !flushed) return flushed;
  }
  put_u16(&buffer_[buffered_], static_cast<std::uint16_t>(sample));
  buffered_ += kBytesPerSample;
  return {};
}

Result<void> WavWriter::flush() {
  if (buffered_ == 0) return {};
  const int err = write_all(fd_, buffer_.data(), buffered_);
  // buffered_ is cleared before the error check, so the buffer is dropped either way;
  // data_on_disk_ grows only when the write succeeded.
  const std::size_t pending = std::exchange(buffered_, 0);
  if (err != 0) {
    // Cut a partly written buffer off again so that the data chunk holds
    // whole samples and its size stays what the header will say.
    const auto good_end = static_cast<off_t>(kWavHeaderSize + data_on_disk_);
    if (::ftruncate(fd_, good_end) == 0) (void)::lseek(fd_, good_end, SEEK_SET);
    return os_error(err);
  }
  data_on_disk_ += pending;
  return {};
}

Result<void> WavWriter::finalize() {
  if (!is_open()) return Error("the WAV file is already closed");
  // A failed flush still lets the header rewrite and the close happen; its error takes precedence
  // over the header and close errors.
  Result<void> flushed = flush();
  // The cast keeps every bit because write_sample caps data_on_disk_ at kMaxDataBytes.
  const auto header = wav_header(spec_, static_cast<std::uint32_t>(data_on_disk_));
  const int header_err = pwrite_all(fd_, header.data(), header.size(), 0);
  const int fd = std::exchange(fd_, -1);
  const int close_err = ::close(fd) == 0 ? 0 : errno;
  if (!flushed) return flushed;
  if (header_err != 0) return os_error(header_err);
  if (close_err != 0) return os_error(close_err);
  return {};
}

}  // namespace sayloom::audio
