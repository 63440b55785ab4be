// Keys and signatures made by the minisign tool (Debian package minisign),
// for the updater tests.
#pragma once

#include "../posix/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace sayloom::platform::test {

inline std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_all(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string to_base64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

inline std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// A key pair made with `minisign -G -W` (no password).
struct MinisignKey {
  std::filesystem::path public_file;
  std::filesystem::path secret_file;

  MinisignKey(const std::filesystem::path& dir, const std::string& name)
      : public_file(dir / (name + ".pub")), secret_file(dir / (name + ".key")) {
    std::string command = "minisign -G -W -f -p " + quoted(public_file) + " -s " + quoted(secret_file) +
                          " >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << "minisign is missing (scripts/install-deps.sh installs it)";
  }

  // The build setting's form: the base64 of the key file's text.
  std::string public_base64() const { return to_base64(read_all(public_file)); }

  // The .minisig text of `file` ("ED", or the legacy "Ed" form).
  std::string sign(const std::filesystem::path& file, bool legacy = false) const {
    std::filesystem::path sig = file.string() + ".minisig";
    std::string command = "minisign -S " + std::string(legacy ? "-l " : "") + "-s " + quoted(secret_file) +
                          " -m " + quoted(file) + " -x " + quoted(sig) + " </dev/null >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return read_all(sig);
  }
};

}  // namespace sayloom::platform::test
