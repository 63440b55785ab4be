/*
 * Keeps a process-wide registry of live CaptureForTest objects, which the logger feeds through
 * feed_captures. A capture joins the registry in its constructor and leaves it in its destructor,
 * so it sees records only while alive. Each capture copies every record into its own vector under
 * its own mutex. The accessors return copies or counts taken under that same mutex.
 */
#include "log/capture.hpp"

#include "log/capture_registry.hpp"
#include "log/logger.hpp"

#include <algorithm>
#include <utility>

namespace sayloom::log {

namespace {

// Held while a record is handed to every capture, so a capture's destructor waits in
// unregister_capture until the delivery ends.
std::mutex g_registry_mutex;
std::vector<CaptureForTest*> g_captures;

}  // namespace

void register_capture(CaptureForTest* capture) {
  std::lock_guard lock(g_registry_mutex);
  g_captures.push_back(capture);
}

void unregister_capture(CaptureForTest* capture) {
  std::lock_guard lock(g_registry_mutex);
  // Removes every entry equal to this pointer; a pointer not present is left a no-op.
  std::erase(g_captures, capture);
}

void feed_captures(Level level, std::string_view target, std::string_view message) {
  std::lock_guard lock(g_registry_mutex);
  for (CaptureForTest* capture : g_captures) capture->add(level, target, message);
}

CaptureForTest::CaptureForTest() { register_capture(this); }

CaptureForTest::~CaptureForTest() { unregister_capture(this); }

void CaptureForTest::add(Level level, std::string_view target, std::string_view message) {
  std::lock_guard lock(mutex_);
  records_.push_back(CapturedRecord{level, std::string(target), std::string(message)});
}

std::vector<CapturedRecord> CaptureForTest::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<std::string> CaptureForTest::lines() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  out.reserve(records_.size());
  for (const auto& r : records_) {
    // Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict, a false
    // positive) on `"[" + std::string(...)`.
    std::string line("[");
    line.append(level_name(r.level)).append("] ").append(r.message);
    out.push_back(std::move(line));
  }
  return out;
}

std::vector<std::string> CaptureForTest::messages() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  out.reserve(records_.size());
  for (const auto& r : records_) out.push_back(r.message);
  return out;
}

bool CaptureForTest::contains(std::string_view needle) const { return count(needle) > 0; }

std::size_t CaptureForTest::count(std::string_view needle) const {
  std::lock_guard lock(mutex_);
  // Substring match on the message only; an empty needle matches every record.
  return static_cast<std::size_t>(std::count_if(records_.begin(), records_.end(), [&](const auto& r) {
    return r.message.find(needle) != std::string::npos;
  }));
}

void CaptureForTest::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

}  // namespace sayloom::log
