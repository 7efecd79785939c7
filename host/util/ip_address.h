// IP addresses as the host counts its clients: parsing, address prefixes
// ("10.0.0.0/8", "2001:db8::/32"), the group an address is counted in (an
// IPv6 host has a whole /64 to choose addresses from, so the /64 is one
// client), and the client that trusted proxies name in their forwarding
// header.
#ifndef VOKHOST_UTIL_IP_ADDRESS_H_
#define VOKHOST_UTIL_IP_ADDRESS_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct sockaddr;

namespace vokhost {

struct IpAddress {
  bool v6 = false;
  // An IPv4 address in the first 4 bytes; an IPv4-mapped IPv6 address
  // (::ffff:a.b.c.d) is held as the IPv4 address it maps.
  std::array<uint8_t, 16> bytes{};
};

// Returns true iff text is an IPv4 or IPv6 address (no port, no brackets).
bool ParseIpAddress(std::string_view text, IpAddress* address);
// Returns true iff addr is an IPv4 or IPv6 socket address.
bool IpAddressOf(const sockaddr* addr, IpAddress* address);
// The address as text ("192.0.2.1", "2001:db8::1").
std::string IpAddressText(const IpAddress& address);

// The key an address is counted under in per-address limits: the IPv4
// address, or the /64 of an IPv6 one. Two addresses share a key iff they
// are one client to the limits.
std::string AddressGroup(const IpAddress& address);

struct IpPrefix {
  IpAddress address;
  int bits = 0;  // leading bits that must match
  // Returns true iff address lies in the prefix.
  bool Contains(const IpAddress& address) const;
};

// Parses "ADDRESS" (all its bits) or "ADDRESS/BITS". Returns false when
// malformed or when BITS exceeds the address's length.
bool ParseIpPrefix(std::string_view text, IpPrefix* prefix);
// Returns true iff address lies in one of prefixes.
bool InAnyPrefix(const std::vector<IpPrefix>& prefixes, const IpAddress& address);

// Which header a trusted proxy names its client in.
enum class ForwardingHeader { kXForwardedFor, kForwarded };

// The client's address for a request whose connection comes from `peer`:
// while the address at hand is a trusted one, the next address from the
// right of the forwarding header's list (the fields' values in order) is
// taken instead. Stops at the first entry that is no address (such as
// "unknown"), keeping the last trusted one. Returns peer when peer is not
// trusted.
IpAddress ForwardedClient(const IpAddress& peer, const std::vector<IpPrefix>& trusted,
                          ForwardingHeader header, const std::vector<std::string_view>& values);

}  // namespace vokhost

#endif  // VOKHOST_UTIL_IP_ADDRESS_H_
