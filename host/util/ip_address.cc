// IP addresses, prefixes, address groups and forwarded clients.
#include "util/ip_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "util/ascii.h"

namespace vokhost {

namespace {

// Turns address text and socket addresses into bytes in network order, then compares and groups
// addresses on those bytes. IPv4-mapped IPv6 input is reduced to IPv4 on the way in, so prefixes
// and groups treat both spellings alike. ForwardedClient ties the parts together: Nodes splits the
// header values, ParseNode strips an entry down to its address, and InAnyPrefix decides whether
// the walk goes on to the next entry.
constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

void FromIn6(const in6_addr& in6, IpAddress* address) {
  *address = IpAddress();
  if (std::memcmp(in6.s6_addr, kMappedPrefix, sizeof kMappedPrefix) == 0) {
    std::memcpy(address->bytes.data(), in6.s6_addr + 12, 4);
  } else {
    address->v6 = true;
    std::memcpy(address->bytes.data(), in6.s6_addr, 16);
  }
}

std::string_view Trim(std::string_view text) {
  size_t start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(" \t");
  return text.substr(start, end + 1 - start);
}

// One node of a forwarding list as an address: quotes, the brackets of an
// IPv6 address and a port are taken off ("[2001:db8::1]:80", "192.0.2.1:80").
bool ParseNode(std::string_view node, IpAddress* address) {
  node = Trim(node);
  // Quotes come off before the bracket test, because Forwarded writes an IPv6 node as
  // "[2001:db8::5]:4711" with the quotes outside. The size check keeps a lone quote from counting
  // as both ends.
  if (node.size() >= 2 && node.front() == '"' && node.back() == '"') {
    node = node.substr(1, node.size() - 2);
  }
  if (!node.empty() && node.front() == '[') {
    size_t close = node.find(']');
    if (close == std::string_view::npos) return false;
    node = node.substr(1, close - 1);
  } else if (std::count(node.begin(), node.end(), ':') == 1) {
    // An IPv6 address without brackets has at least two colons, so exactly one means an IPv4
    // address with a port.
    node = node.substr(0, node.find(':'));
  }
  return ParseIpAddress(node, address);
}

// The nodes of X-Forwarded-For values, or the `for` parameters of Forwarded
// ones, in order.
std::vector<std::string_view> Nodes(ForwardingHeader header,
                                    const std::vector<std::string_view>& values) {
  // The nodes are views into the text behind values, which must outlive them.
  std::vector<std::string_view> nodes;
  for (std::string_view value : values) {
    // The bound is <= so that an empty value, or the end after a trailing comma, still gives an
    // empty node. Such a node is no address and stops the walk in ForwardedClient.
    for (size_t start = 0; start <= value.size();) {
      size_t comma = std::min(value.find(',', start), value.size());
      std::string_view element = value.substr(start, comma - start);
      start = comma + 1;
      if (header == ForwardingHeader::kXForwardedFor) {
        nodes.push_back(element);
        continue;
      }
      std::string_view node;  // an element without `for` names no address
      for (size_t at = 0; at <= element.size();) {
        size_t semicolon = std::min(element.find(';', at), element.size());
        std::string_view pair = Trim(element.substr(at, semicolon - at));
        at = semicolon + 1;
        if (pair.size() > 4 && EqualsIgnoreAsciiCase(pair.substr(0, 4), "for=")) {
          node = pair.substr(4);
        }
      }
      nodes.push_back(node);
    }
  }
  return nodes;
}

}  // namespace

bool ParseIpAddress(std::string_view text, IpAddress* address) {
  // inet_pton needs a terminated string, which a string_view does not promise.
  std::string copy(text);
  if (copy.find(':') == std::string::npos) {
    in_addr in{};
    if (inet_pton(AF_INET, copy.c_str(), &in) != 1) return false;
    *address = IpAddress();
    std::memcpy(address->bytes.data(), &in, 4);
    return true;
  }
  in6_addr in6{};
  if (inet_pton(AF_INET6, copy.c_str(), &in6) != 1) return false;
  FromIn6(in6, address);
  return true;
}

bool IpAddressOf(const sockaddr* addr, IpAddress* address) {
  if (addr == nullptr) return false;
  if (addr->sa_family == AF_INET) {
    *address = IpAddress();
    std::memcpy(address->bytes.data(), &reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, 4);
    return true;
  }
  if (addr->sa_family != AF_INET6) return false;
  FromIn6(reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr, address);
  return true;
}

std::string IpAddressText(const IpAddress& address) {
  char text[INET6_ADDRSTRLEN] = {0};
  inet_ntop(address.v6 ? AF_INET6 : AF_INET, address.bytes.data(), text, sizeof text);
  return text;
}

std::string AddressGroup(const IpAddress& address) {
  // The key is raw bytes, not text. IPv4 keys are 4 bytes long and IPv6 keys 8, so the two
  // families cannot collide.
  return std::string(reinterpret_cast<const char*>(address.bytes.data()), address.v6 ? 8 : 4);
}

bool IpPrefix::Contains(const IpAddress& other) const {
  if (other.v6 != address.v6) return false;
  int whole = bits / 8;
  if (std::memcmp(other.bytes.data(), address.bytes.data(), static_cast<size_t>(whole)) != 0) {
    return false;
  }
  int rest = bits % 8;
  // Besides saving work, this keeps a full IPv6 prefix (128 bits, whole = 16) from reading past
  // the 16-byte array below.
  if (rest == 0) return true;
  // For /33, whole is 4 and rest is 1, giving mask 0x80: only the top bit of the fifth byte is
  // compared.
  auto mask = static_cast<uint8_t>(0xff << (8 - rest));
  return (other.bytes[static_cast<size_t>(whole)] & mask) ==
         (address.bytes[static_cast<size_t>(whole)] & mask);
}

bool ParseIpPrefix(std::string_view text, IpPrefix* prefix) {
  size_t slash = text.find('/');
  if (!ParseIpAddress(text.substr(0, slash), &prefix->address)) return false;
  const int length = prefix->address.v6 ? 128 : 32;
  if (slash == std::string_view::npos) {
    prefix->bits = length;
    return true;
  }
  std::string_view digits = text.substr(slash + 1);
  // Three digits suffice for 128 and keep the sum below from overflowing.
  if (digits.empty() || digits.size() > 3) return false;
  int bits = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    bits = bits * 10 + (c - '0');
  }
  // A mapped IPv4 prefix counts its bits in the IPv6 address.
  if (prefix->address.v6 == false && text.substr(0, slash).find(':') != std::string_view::npos) {
    bits -= 96;
  }
  if (bits < 0 || bits > length) return false;
  prefix->bits = bits;
  return true;
}

bool InAnyPrefix(const std::vector<IpPrefix>& prefixes, const IpAddress& address) {
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&](const IpPrefix& prefix) { return prefix.Contains(address); });
}

IpAddress ForwardedClient(const IpAddress& peer, const std::vector<IpPrefix>& trusted,
                          ForwardingHeader header, const std::vector<std::string_view>& values) {
  IpAddress client = peer;
  std::vector<std::string_view> nodes = Nodes(header, values);
  while (!nodes.empty() && InAnyPrefix(trusted, client)) {
    IpAddress next;
    if (!ParseNode(nodes.back(), &next)) break;
    client = next;
    nodes.pop_back();
  }
  return client;
}

}  // namespace vokhost
