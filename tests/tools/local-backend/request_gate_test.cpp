// Which Host header values the local backend takes as its own address: the
// loopback address and localhost, with its port or with none; every other
// name or port is refused (a page on a name that resolves to this computer).
#include <gtest/gtest.h>

#include <string>

#include "core/case_name.hpp"
#include "request_gate.hpp"

namespace sayloom::local_backend {
namespace {

constexpr int kPort = 48219;

struct HostCase {
  std::string host;
  bool own;
};

class OwnHost : public ::testing::TestWithParam<HostCase> {};

TEST_P(OwnHost, OnlyItsOwnAddressIsTaken) {
  EXPECT_EQ(is_own_host(GetParam().host, kPort), GetParam().own) << "Host: " << GetParam().host;
}

const HostCase kCases[] = {
    {"127.0.0.1:48219", true},
    {"localhost:48219", true},
    {"LocalHost:48219", true},
    // No port: HTTP/1.0 clients and the default-port form.
    {"127.0.0.1", true},
    {"localhost", true},
    {"LOCALHOST", true},
    // Another port, or a port that is not one.
    {"127.0.0.1:1", false},
    {"localhost:80", false},
    {"127.0.0.1:", false},
    {"127.0.0.1:048219", false},
    {"127.0.0.1:48219:48219", false},
    {":48219", false},
    {"", false},
    // Other names, with the port or without.
    {"rebound.example:48219", false},
    {"rebound.example", false},
    {"localhost.rebound.example:48219", false},
    {"localhost.rebound.example", false},
    {"127.0.0.2:48219", false},
    {"127.0.0.1.rebound.example", false},
    {"localhost.", false},
    {"[::1]:48219", false},
    {" 127.0.0.1", false},
};

INSTANTIATE_TEST_SUITE_P(Cases, OwnHost, ::testing::ValuesIn(kCases),
                         test::named_by(&HostCase::host));

}  // namespace
}  // namespace sayloom::local_backend
