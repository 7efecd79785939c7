// Raw loopback sockets for the hostile tests: connections from a chosen
// 127.0.0.n address that send and read bytes the way an attacking client
// would, beside the well-behaved HttpClient of the end-to-end fixture, and
// the process figures those tests watch (descriptor limit, peak memory).
#ifndef VOKHOST_TESTS_HOSTILE_RAW_SOCKET_H_
#define VOKHOST_TESTS_HOSTILE_RAW_SOCKET_H_

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace vokhost::hostile {

// What a slow attacker sends first: a head that never ends (each byte after
// it adds to one header's value), or a whole head announcing a body of
// 100,000 bytes.
inline constexpr char kSlowHeadOpening[] = "GET /page.html HTTP/1.1\r\nHost: x\r\nX-Slow: ";
inline constexpr char kSlowBodyOpening[] =
    "POST /page.html HTTP/1.1\r\nHost: x\r\n"
    "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 100000\r\n\r\n";

// Raises this process's open-descriptor limit to its hard limit.
void RaiseOwnDescriptorLimit();

// Returns a connection from the loopback address `from` to `port` on
// 127.0.0.1, or -1. Sends on it give up after `send_timeout`; zero means they
// wait as long as it takes.
int ConnectFrom(const std::string& from, int port,
                std::chrono::milliseconds send_timeout = std::chrono::milliseconds(0));

// Sends as much of `bytes` as the socket takes before its send timeout;
// returns how many bytes went.
size_t SendAll(int fd, std::string_view bytes);

// Returns true iff fd is still open after reading, without waiting, whatever
// the server has written on it.
bool DrainWithoutWaiting(int fd);

// Returns what the server writes on fd until it closes it or `limit` passes.
// When `closed` is given, *closed says whether the server closed it.
std::string ReadUntilClosed(int fd, std::chrono::milliseconds limit, bool* closed = nullptr);

// Returns the first line of an HTTP answer.
std::string StatusLine(const std::string& answer);

// Returns the peak resident memory of process `pid` in megabytes (VmHWM), or
// -1.
double PeakResidentMegabytes(pid_t pid);

}  // namespace vokhost::hostile

#endif  // VOKHOST_TESTS_HOSTILE_RAW_SOCKET_H_
