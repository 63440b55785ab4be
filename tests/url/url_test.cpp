/*
 * Tests the URL parser against browser-style results, along with the query-string decoder and
 * `percent_decode`. Each parameterised suite pairs a case struct with a `TEST_P`. The case's
 * `PrintTo` gives googletest a readable label for failure output, and `test::named_by` or a lambda
 * supplies the test name. Inputs that parse are parsed a second time from their `href()`, to check
 * that serialising round-trips. Inputs that must be rejected only need `ok()` to be false plus a
 * non-empty or prefixed error message.
 */
#include "url/url.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/case_name.hpp"

namespace sayloom::url {
namespace {

// One input and the exact `href()` text expected after parsing it.
struct HrefCase {
  const char* input;
  const char* href;
};

// googletest calls this to label a failing parameter; only the input is printed, because the
// expected text appears in the assertion itself.
void PrintTo(const HrefCase& c, std::ostream* os) { *os << c.input; }

// Normalised text of inputs that parse; the expected values are what web
// browsers produce for the same input.
class ParseHref : public ::testing::TestWithParam<HrefCase> {};

TEST_P(ParseHref, SerialisesLikeABrowser) {
  Result<Url> url = parse(GetParam().input);
  // ASSERT stops the test here on failure, so the `url->` uses below only run when `url` holds a
  // value.
  ASSERT_TRUE(url.ok()) << GetParam().input << ": " << url.error().message();
  EXPECT_EQ(url->href(), GetParam().href) << GetParam().input;
  // Serialising is idempotent: the normalised text parses to itself.
  Result<Url> again = parse(url->href());
  // The second parse must also succeed: an `href` that cannot be parsed back would fail here
  // rather than in the comparison.
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->href(), url->href());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseHref,
    ::testing::Values(
        // The sign-in link and its variants (non-special scheme).
        HrefCase{"sayloom://auth?token=abc&email=a%40b.c",
                 "sayloom://auth?token=abc&email=a%40b.c"},
        HrefCase{"SAYLOOM://AUTH?token=x", "sayloom://AUTH?token=x"},
        HrefCase{"SayLoom://auth", "sayloom://auth"},
        HrefCase{"sayloom://auth:8080/some/path?token=t#frag",
                 "sayloom://auth:8080/some/path?token=t#frag"},
        HrefCase{"sayloom://user:pw@auth/?token=t", "sayloom://user:pw@auth/?token=t"},
        HrefCase{"sayloom://auth?token=a b\"<>", "sayloom://auth?token=a%20b%22%3C%3E"},
        HrefCase{"sayloom://auth?token=a'b", "sayloom://auth?token=a'b"},
        HrefCase{"sayloom://au%74h?x", "sayloom://au%74h?x"},
        HrefCase{"sayloom://äuth/", "sayloom://%C3%A4uth/"},
        HrefCase{"sayloom://?token=t", "sayloom://?token=t"}, HrefCase{"sayloom://", "sayloom://"},
        HrefCase{"sayloom:auth?token=t", "sayloom:auth?token=t"}, HrefCase{"sayloom:", "sayloom:"},
        HrefCase{"sayloom:/a/b", "sayloom:/a/b"}, HrefCase{"sayloom:/.//p", "sayloom:/.//p"},
        HrefCase{"sayloom://auth/a/./b/../c", "sayloom://auth/a/c"},
        HrefCase{"sayloom://auth/a/%2e%2E/c", "sayloom://auth/c"},
        HrefCase{"sayloom://auth/a\\b", "sayloom://auth/a\\b"},
        HrefCase{"sayloom://[::1]:5/", "sayloom://[::1]:5/"},
        HrefCase{"sayloom://auth:0080/", "sayloom://auth:80/"},
        HrefCase{"sayloom://auth:/", "sayloom://auth/"},
        HrefCase{"sayloom://auth#a b", "sayloom://auth#a%20b"},
        HrefCase{"  \t sayloom://au\nth?to\rken=1 \x01", "sayloom://auth?token=1"},
        HrefCase{"sayloom://auth?t=\xff", "sayloom://auth?t=%EF%BF%BD"},
        HrefCase{"sayloom://a@b@auth/", "sayloom://a%40b@auth/"},
        HrefCase{"sayloom://auth/{}^`", "sayloom://auth/%7B%7D%5E%60"},
        HrefCase{"mailto:Someone@Example.com", "mailto:Someone@Example.com"},
        // Special schemes.
        HrefCase{"HTTP://Example.COM", "http://example.com/"},
        HrefCase{"https://example.com:443/a", "https://example.com/a"},
        HrefCase{"http://example.com:8080", "http://example.com:8080/"},
        HrefCase{"http:\\\\example.com\\a\\b", "http://example.com/a/b"},
        HrefCase{"http:example.com", "http://example.com/"},
        HrefCase{"http://ex%41mple.com/", "http://example.com/"},
        HrefCase{"http://127.1/", "http://127.0.0.1/"},
        HrefCase{"http://0x7f.0.0.1/", "http://127.0.0.1/"},
        HrefCase{"http://0300.0250.0.1/", "http://192.168.0.1/"},
        HrefCase{"http://4294967295/", "http://255.255.255.255/"},
        HrefCase{"http://1.2.3.4./", "http://1.2.3.4/"},
        HrefCase{"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
        HrefCase{"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
        HrefCase{"http://[::ffff:1.2.3.4]/", "http://[::ffff:102:304]/"},
        HrefCase{"http://[1::]/", "http://[1::]/"}, HrefCase{"http://h/a?b'c", "http://h/a?b%27c"},
        HrefCase{"http://h/a/../../..", "http://h/"}, HrefCase{"ws://h:80/", "ws://h/"},
        HrefCase{"file:///C|/x/../..", "file:///C:/"},
        HrefCase{"file://localhost/etc", "file:///etc"}, HrefCase{"file:C:/x", "file:///C:/x"},
        HrefCase{"file://Host/share", "file://host/share"}),
    test::named_by(&HrefCase::input));

// Inputs that are no absolute URL.
struct FailCase {
  // Text that `parse` must reject.
  const char* input;
};

// ASCII only, so that test names stay on one line.
void PrintTo(const FailCase& c, std::ostream* os) {
  // Walks the bytes up to the terminating NUL, so an empty input prints nothing.
  for (const char* p = c.input; *p != '\0'; ++p) {
    auto b = static_cast<unsigned char>(*p);
    // The cast to unsigned char makes bytes at or above 0x80 compare as large values rather than
    // negative ones. For example, byte 0xC3 prints as "\xc3" through kHex[0xC] and kHex[3].
    if (b < 0x20 || b >= 0x7F) {
      static constexpr char kHex[] = "0123456789abcdef";
      *os << "\\x" << kHex[b >> 4] << kHex[b & 0xF];
    } else {
      *os << *p;
    }
  }
}

class ParseFails : public ::testing::TestWithParam<FailCase> {};

TEST_P(ParseFails, IsAnError) {
  Result<Url> url = parse(GetParam().input);
  // The streamed message is evaluated only when the assertion fails, that is when `url` holds a
  // value, so `url->href()` is valid there.
  ASSERT_FALSE(url.ok()) << GetParam().input << " gave " << url->href();
  // Every rejection must carry some text for the user, not just a failed state.
  EXPECT_FALSE(url.error().message().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseFails,
    ::testing::Values(
        FailCase{""}, FailCase{"   "}, FailCase{"not a url"}, FailCase{"/relative/path"},
        FailCase{"//host/path"}, FailCase{"1sayloom://auth"}, FailCase{"say loom://auth"},
        FailCase{":auth"}, FailCase{"sayloom://auth:99999/"}, FailCase{"sayloom://auth:8a/"},
        FailCase{"sayloom://a b/"}, FailCase{"sayloom://au<th/"}, FailCase{"sayloom://au^th"},
        FailCase{"sayloom://auth\\x"}, FailCase{"sayloom://u@/"}, FailCase{"sayloom://:80/"},
        FailCase{"sayloom://[::1/"}, FailCase{"sayloom://[zz]/"},
        FailCase{"sayloom://[1:2:3:4:5:6:7:8:9]/"}, FailCase{"http://"}, FailCase{"http:///"},
        FailCase{"http://exa mple.com/"}, FailCase{"http://ex%00ample/"},
        FailCase{"http://1.2.3.256/"}, FailCase{"http://1.2.3.4.5/"},
        FailCase{"http://0x100000000/"}, FailCase{"http://[::1.2.3]/"}, FailCase{"http://[1:::2]/"},
        FailCase{"http://xn--zz.de/"}, FailCase{"http://a%/"}, FailCase{"https://[::1]x/"}),
    test::named_by(&FailCase::input));

// Hosts of special URLs are brought to ASCII as browsers do (UTS #46,
// non-transitional); the rest of the URL stays as it was.
struct HostCase {
  // Used both as the test name (through the lambda below) and as the printed label.
  const char* name;
  const char* input;
  // Expected value of the parsed `host` member, compared against an optional string.
  const char* host;
  const char* href;
};

void PrintTo(const HostCase& c, std::ostream* os) { *os << c.name; }

class InternationalHost : public ::testing::TestWithParam<HostCase> {};

// Checks the converted host on its own and inside the full `href`, then checks that the converted
// form parses back to itself.
TEST_P(InternationalHost, BecomesAscii) {
  const HostCase& c = GetParam();
  Result<Url> url = parse(c.input);
  ASSERT_TRUE(url.ok()) << url.error().message();
  EXPECT_EQ(url->host, c.host);
  EXPECT_EQ(url->href(), c.href);
  Result<Url> again = parse(url->href());
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(again->href(), url->href());
}

// Only the host is converted: the path, query, port and credentials keep their usual handling, as
// PortPathQueryAndCredentialsKept shows. Ideographic and full-width full stops act as label dots.
// Full-width digits become ASCII before IPv4 parsing, giving 127.0.0.1. SharpSNotTransitional
// keeps "ß" as its own letter rather than mapping it away. The non-special scheme leaves its host
// percent-encoded and untouched.
INSTANTIATE_TEST_SUITE_P(
    Cases, InternationalHost,
    ::testing::Values(
        HostCase{"PlainAscii", "http://backend.example/", "backend.example",
                 "http://backend.example/"},
        HostCase{"PlainAsciiMixedCase", "http://Backend.EXAMPLE/", "backend.example",
                 "http://backend.example/"},
        HostCase{"Umlaut", "http://bücher.example", "xn--bcher-kva.example",
                 "http://xn--bcher-kva.example/"},
        HostCase{"UmlautMixedCase", "http://BÜCHER.Example/", "xn--bcher-kva.example",
                 "http://xn--bcher-kva.example/"},
        HostCase{"IdeographicFullStop", "http://bücher\u3002example/", "xn--bcher-kva.example",
                 "http://xn--bcher-kva.example/"},
        HostCase{"FullWidthFullStop", "http://bücher\uFF0Eexample/", "xn--bcher-kva.example",
                 "http://xn--bcher-kva.example/"},
        HostCase{"HalfWidthIdeographicFullStop", "http://bücher\uFF61example/",
                 "xn--bcher-kva.example", "http://xn--bcher-kva.example/"},
        HostCase{"AlreadyPunycode", "http://xn--bcher-kva.example/", "xn--bcher-kva.example",
                 "http://xn--bcher-kva.example/"},
        HostCase{"AlreadyPunycodeUpperCase", "http://XN--BCHER-KVA.Example/",
                 "xn--bcher-kva.example", "http://xn--bcher-kva.example/"},
        HostCase{"PercentEncodedUtf8", "http://b%C3%BCcher.example/", "xn--bcher-kva.example",
                 "http://xn--bcher-kva.example/"},
        HostCase{"SharpSNotTransitional", "https://straße.de/", "xn--strae-oqa.de",
                 "https://xn--strae-oqa.de/"},
        HostCase{"MapsToAscii", "http://\u216Bfi.example/", "xiifi.example",
                 "http://xiifi.example/"},
        HostCase{"FullWidthDigitsAreAnIpv4Address",
                 "http://\uFF11\uFF12\uFF17.\uFF10.\uFF10.\uFF11/", "127.0.0.1",
                 "http://127.0.0.1/"},
        HostCase{"PortPathQueryAndCredentialsKept",
                 "https://me:pw@Bücher.example:8443/base/api/v1/me?x=ü#f",
                 "xn--bcher-kva.example",
                 "https://me:pw@xn--bcher-kva.example:8443/base/api/v1/me?x=%C3%BC#f"},
        HostCase{"DefaultPortDropped", "https://bücher.example:443/", "xn--bcher-kva.example",
                 "https://xn--bcher-kva.example/"},
        HostCase{"Ipv6LiteralUntouched", "http://[::1]:8080/bücher", "[::1]",
                 "http://[::1]:8080/b%C3%BCcher"},
        HostCase{"TrailingDotKept", "http://bücher.example./", "xn--bcher-kva.example.",
                 "http://xn--bcher-kva.example./"},
        HostCase{"NonSpecialSchemeKeepsItsHostAsWritten", "sayloom://bücher/", "b%C3%BCcher",
                 "sayloom://b%C3%BCcher/"}),
    [](const ::testing::TestParamInfo<HostCase>& param_info) {
      // googletest test names allow only letters, digits and underscores, which every `name` above
      // keeps to.
      return std::string(param_info.param.name);
    });

// Hosts that are no valid international name fail with a message that says
// so (or names the character).
struct BadHostCase {
  const char* name;
  const char* input;
  // Prefix the error message must start with; some cases check the whole character quote, others
  // only the general wording.
  const char* message_start;
};

void PrintTo(const BadHostCase& c, std::ostream* os) { *os << c.name; }

class BadInternationalHost : public ::testing::TestWithParam<BadHostCase> {};

TEST_P(BadInternationalHost, IsAClearError) {
  const BadHostCase& c = GetParam();
  Result<Url> url = parse(c.input);
  // `url->href()` in the message is evaluated only when the assertion fails, which is when `url`
  // holds a value.
  ASSERT_FALSE(url.ok()) << "gave " << url->href();
  // `rfind(prefix, 0)` can only match at position 0, so a result of 0 means "starts with" and any
  // other case yields npos.
  EXPECT_EQ(url.error().message().rfind(c.message_start, 0), 0u) << url.error().message();
}

// Shared prefix for failures that come from the international-name conversion, as opposed to the
// plain forbidden-character check.
constexpr const char* kBadName = "invalid international domain name: ";

// LabelTooLongForDns repeats "ü" 64 times, which yields a converted label over the 63-byte DNS
// label limit. BlankBesideNonAscii and FullWidthPercent must name the character: the full-width
// percent maps to '%', which is then rejected as a domain character.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadInternationalHost,
    ::testing::Values(
        BadHostCase{"InvalidPunycode", "http://xn--zz.example/", kBadName},
        BadHostCase{"EmptyPunycode", "http://xn--.example/", kBadName},
        BadHostCase{"LeadingHyphen", "http://-bücher.example/", kBadName},
        BadHostCase{"JoinerOutOfContext", "http://a\u200Db\u00FC.example/", kBadName},
        BadHostCase{"DisallowedSymbol", "http://\U0001F600.example/", kBadName},
        BadHostCase{"MixedDirections", "http://\u0661\u0662a.example/", kBadName},
        BadHostCase{"InvalidUtf8", "http://b%FFcher.example/", kBadName},
        BadHostCase{"LabelTooLongForDns",
                    "http://\u00FC\u00FC\u00FC\u00FC\u00FC\u00FC\u00FC\u00FC\u00FC\u00FC"
                    "\u00FC\u00FC\u00FC\u00FC\u00FC\u00FC\u00FC\u00FC\u00FC\u00FC"
                    "\u00FC\u00FC\u00FC\u00FC\u00FC\u00FC\u00FC\u00FC\u00FC\u00FC"
                    "\u00FC\u00FC\u00FC\u00FC\u00FC\u00FC\u00FC\u00FC\u00FC\u00FC"
                    "\u00FC\u00FC\u00FC\u00FC\u00FC\u00FC\u00FC\u00FC\u00FC\u00FC"
                    "\u00FC\u00FC\u00FC\u00FC\u00FC\u00FC\u00FC\u00FC\u00FC\u00FC"
                    "\u00FC\u00FC\u00FC\u00FC.example/",
                    kBadName},
        BadHostCase{"BlankBesideNonAscii", "http://b\u00FC cher.example/",
                    "invalid domain character ' '"},
        BadHostCase{"PercentEncodedNul", "http://b\u00FC%00.example/",
                    "invalid domain character"},
        BadHostCase{"FullWidthSolidus", "http://b\u00FC\uFF0Fx.example/", kBadName},
        BadHostCase{"FullWidthPercent", "http://x\uFF05y.example/", "invalid domain character '%'"}),
    [](const ::testing::TestParamInfo<BadHostCase>& param_info) {
      return std::string(param_info.param.name);
    });

// A non-special scheme keeps the host's letter case ("Auth"), returns the port as a number, and
// leaves the query still percent-encoded ("%2B").
TEST(ParseParts, SignInLinkComponents) {
  Result<Url> url = parse("sayloom://Auth:77/p/q?token=a%2Bb&email=x#f");
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->scheme, "sayloom");
  EXPECT_FALSE(url->is_special());
  EXPECT_EQ(url->host, "Auth");
  EXPECT_EQ(url->port, 77);
  EXPECT_EQ(url->pathname(), "/p/q");
  EXPECT_EQ(url->query, "token=a%2Bb&email=x");
  EXPECT_EQ(url->fragment, "f");
}

// Each line dereferences the Result without checking `ok()`, so every input here must parse. The
// host is nullopt without "//" and "" with "//" but no name. A query is nullopt without "?" and ""
// with a bare "?".
TEST(ParseParts, HostAbsentEmptyOrPresent) {
  EXPECT_EQ(parse("sayloom:auth?token=1")->host, std::nullopt);
  EXPECT_EQ(parse("sayloom://?token=1")->host, "");
  EXPECT_EQ(parse("sayloom://auth")->host, "auth");
  EXPECT_EQ(parse("sayloom:auth")->opaque_path, "auth");
  EXPECT_EQ(parse("sayloom://auth")->query, std::nullopt);
  EXPECT_EQ(parse("sayloom://auth?")->query, "");
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct FormCase {
  const char* query;
  // Decoded name/value pairs in input order; repeated names stay as separate entries.
  Pairs pairs;
};

void PrintTo(const FormCase& c, std::ostream* os) { *os << c.query; }

class FormUrlencoded : public ::testing::TestWithParam<FormCase> {};

TEST_P(FormUrlencoded, DecodesPairs) {
  // Compares the whole vector, so both order and duplicates matter.
  EXPECT_EQ(parse_form_urlencoded(GetParam().query), GetParam().pairs);
}

// "+" decodes to a space but "%2B" to "+". Only the first "=" splits a pair ("a=b=c"). Empty
// segments between "&" are skipped. A broken escape like "%zz%4" is kept as written. "%FF", which
// is not UTF-8, becomes the replacement-character bytes EF BF BD.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormUrlencoded,
    ::testing::Values(FormCase{"", {}}, FormCase{"&&", {}},
                      FormCase{"token=abc&email=a%40b.c", {{"token", "abc"}, {"email", "a@b.c"}}},
                      FormCase{"token=", {{"token", ""}}}, FormCase{"token", {{"token", ""}}},
                      FormCase{"a=b=c", {{"a", "b=c"}}}, FormCase{"=v", {{"", "v"}}},
                      FormCase{"t=a+b&t=a%2Bb", {{"t", "a b"}, {"t", "a+b"}}},
                      FormCase{"%74oken=1", {{"token", "1"}}},
                      FormCase{"k=%zz%4", {{"k", "%zz%4"}}},
                      FormCase{"k=%C3%A4", {{"k", "\xC3\xA4"}}},
                      FormCase{"k=%FF", {{"k", "\xEF\xBF\xBD"}}},
                      FormCase{"&k=v&&", {{"k", "v"}}}),
    test::named_by(&FormCase::query));

// A '%' decodes only when two hex digits follow. In "%%41" the first '%' is followed by '%' and is
// kept, then "%41" gives 'A'.
TEST(PercentDecode, KeepsIncompleteEscapes) {
  EXPECT_EQ(percent_decode("%41%4a%"), "AJ%");
  EXPECT_EQ(percent_decode("%4"), "%4");
  EXPECT_EQ(percent_decode("%%41"), "%A");
  // The expected value is built with `std::string(1, '\0')`, because a string literal would end at
  // the NUL and compare as empty.
  EXPECT_EQ(percent_decode(std::string_view("%00", 3)), std::string(1, '\0'));
}

}  // namespace
}  // namespace sayloom::url
