// Tests of address parsing, prefixes, address groups and forwarded clients.
#include "util/ip_address.h"

#include <gtest/gtest.h>

namespace vokhost {
namespace {

// Runs tables of literal addresses through the parser, the /64 grouping, the prefix match and the
// walk over forwarding headers. Address and Prefixes turn the literals into values and record a
// failure naming any text that does not parse, while the test carries on. Results are compared as
// text or as group keys, so most cases also depend on ParseIpAddress working.
IpAddress Address(std::string_view text) {
  IpAddress address;
  EXPECT_TRUE(ParseIpAddress(text, &address)) << text;
  return address;
}

std::vector<IpPrefix> Prefixes(const std::vector<std::string_view>& texts) {
  std::vector<IpPrefix> prefixes;
  for (std::string_view text : texts) {
    IpPrefix prefix;
    EXPECT_TRUE(ParseIpPrefix(text, &prefix)) << text;
    prefixes.push_back(prefix);
  }
  return prefixes;
}

TEST(IpAddress, ParsesBothFamiliesAndHoldsMappedOnesAsIpv4) {
  EXPECT_EQ(IpAddressText(Address("192.0.2.7")), "192.0.2.7");
  EXPECT_EQ(IpAddressText(Address("2001:db8::1")), "2001:db8::1");
  // Printed without ::ffff: because the parser already stored it as IPv4.
  EXPECT_EQ(IpAddressText(Address("::ffff:192.0.2.7")), "192.0.2.7");
  IpAddress address;
  for (std::string_view bad : {"", "192.0.2", "192.0.2.256", "2001:db8:::1", "[::1]", "a.b.c.d"}) {
    EXPECT_FALSE(ParseIpAddress(bad, &address)) << bad;
  }
}

TEST(IpAddress, GroupsIpv6AddressesByTheirSlash64) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // The pairs sit on either side of the /64 edge: 2001:db8:0:0 and 2001:db8:0:1 differ in the
  // fourth group, the last one inside the key. ::1 and ::2 differ only after it, so they share a
  // key.
  const Case cases[] = {
      {"2001:db8::1", "2001:db8::ffff:1234:5678:9abc", true},
      {"2001:db8:0:0::1", "2001:db8:0:1::1", false},
      {"192.0.2.1", "192.0.2.1", true},
      {"192.0.2.1", "192.0.2.2", false},
      {"192.0.2.1", "::ffff:192.0.2.1", true},
      {"::1", "::2", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AddressGroup(Address(c.a)) == AddressGroup(Address(c.b)), c.same)
        << c.a << " " << c.b;
  }
}

TEST(IpAddress, PrefixesMatchTheirLeadingBits) {
  // The entry without a slash stands for all 32 bits, so it matches one address only.
  const std::vector<IpPrefix> prefixes = Prefixes({"10.0.0.0/8", "192.0.2.1", "2001:db8::/33"});
  // /33 takes in the top bit of the third group: 7fff has it clear, like the prefix, and 8000 in
  // the next list has it set.
  for (std::string_view inside : {"10.255.1.2", "192.0.2.1", "2001:db8:7fff::9"}) {
    EXPECT_TRUE(InAnyPrefix(prefixes, Address(inside))) << inside;
  }
  for (std::string_view outside : {"11.0.0.1", "192.0.2.2", "2001:db8:8000::1", "::ffff:11.0.0.1"}) {
    EXPECT_FALSE(InAnyPrefix(prefixes, Address(outside))) << outside;
  }
  IpPrefix prefix;
  // In order: more than 32 bits, no digits, more than 128 bits, a character that is no digit, and
  // an address that does not parse.
  for (std::string_view bad : {"10.0.0.0/33", "10.0.0.0/", "::/129", "10.0.0.0/8x", "x/8"}) {
    EXPECT_FALSE(ParseIpPrefix(bad, &prefix)) << bad;
  }
}

TEST(IpAddress, TheClientIsTheFirstUntrustedAddressFromTheRight) {
  const std::vector<IpPrefix> trusted = Prefixes({"127.0.0.1", "10.0.0.0/8"});
  using H = ForwardingHeader;
  struct Case {
    const char* peer;
    H header;
    std::vector<std::string_view> values;
    const char* client;
  };
  const Case cases[] = {
      {"127.0.0.1", H::kXForwardedFor, {"203.0.113.9"}, "203.0.113.9"},
      // What a client writes itself is left of what the proxies add.
      {"127.0.0.1", H::kXForwardedFor, {"198.51.100.1, 203.0.113.9"}, "203.0.113.9"},
      {"127.0.0.1", H::kXForwardedFor, {"198.51.100.1", "203.0.113.9, 10.1.2.3"}, "203.0.113.9"},
      {"127.0.0.1", H::kXForwardedFor, {"[2001:db8::5]:443"}, "2001:db8::5"},
      {"127.0.0.1", H::kXForwardedFor, {"203.0.113.9:5000"}, "203.0.113.9"},
      {"127.0.0.1", H::kXForwardedFor, {"unknown"}, "127.0.0.1"},
      {"127.0.0.1", H::kXForwardedFor, {}, "127.0.0.1"},
      // An untrusted peer's header is not believed.
      {"198.51.100.7", H::kXForwardedFor, {"203.0.113.9"}, "198.51.100.7"},
      {"127.0.0.1",
       H::kForwarded,
       {"for=198.51.100.1, For=\"[2001:db8::5]:4711\";proto=https"},
       "2001:db8::5"},
      {"127.0.0.1", H::kForwarded, {"for=203.0.113.9;by=10.0.0.1", "for=10.0.0.2"}, "203.0.113.9"},
      {"127.0.0.1", H::kForwarded, {"proto=https"}, "127.0.0.1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IpAddressText(ForwardedClient(Address(c.peer), trusted, c.header, c.values)),
              c.client)
        << c.peer;
  }
}

}  // namespace
}  // namespace vokhost
