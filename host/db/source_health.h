// Whether each configured data source can be reached, as the attempts to
// connect to it tell, so that requests fail at once while one is down and
// the host log hears of an outage once, not once a request.
//
//        connect fails                       a probe connects
//   up -------------------> down (probing) ---------------------> up
//                            |  ^
//   every probe interval at  |  |  the probe fails
//   most, one attempt (the   v  |
//   probe) may connect       probe under way
//
// While a source is down every attempt but the probe is refused without
// touching the network; a refused or failed attempt's request is answered
// at once as unavailable. Thread-safe.
#ifndef VOKHOST_DB_SOURCE_HEALTH_H_
#define VOKHOST_DB_SOURCE_HEALTH_H_

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "util/mutex.h"

namespace vokhost::db {

class SourceHealth {
 public:
  using Clock = std::chrono::steady_clock;
  // Told one line when a source goes down and one when it is back.
  using LogFn = std::function<void(const std::string&)>;
  // Tries one connection to a source; returns true iff it connected, with
  // the reason in *why otherwise.
  using ProbeFn = std::function<bool(std::string* why)>;

  static constexpr std::chrono::milliseconds kProbeInterval{250};

  explicit SourceHealth(Clock::duration probe_interval = kProbeInterval)
      : probe_interval_(probe_interval) {}

  // Set before the object is shared.
  void set_log(LogFn log) { log_ = std::move(log); }

  // Returns true iff an attempt to connect to `source` may start now: the
  // source is up, or it is down and this attempt is its probe (none under
  // way and the last one began a probe interval ago). A true answer for a
  // down source must be followed by Reached().
  bool MayConnect(const std::string& source) EXCLUDES(mutex_);
  // The result of an attempt that MayConnect allowed: `reached` or not, with
  // the reason (never a login). `probe` can try the source again without a
  // request; it is kept while the source is down.
  void Reached(const std::string& source, bool reached, const std::string& why, ProbeFn probe = {})
      EXCLUDES(mutex_);
  // True iff `source` is down now.
  bool Down(const std::string& source) EXCLUDES(mutex_);

  struct Outage {
    std::string source;
    std::string reason;
    Clock::duration lasted{};
  };
  // The sources that are down, after one probe of each that is due: a host
  // that the load balancer took out of service for an outage sees the
  // source back without a request.
  std::vector<Outage> ProbeDown() EXCLUDES(mutex_);

 private:
  struct State {
    bool down = false;
    bool probing = false;
    Clock::time_point since;       // when it went down
    Clock::time_point last_probe;  // when the last probe began
    std::string reason;
    ProbeFn probe;
  };

  // Constant after construction.
  const Clock::duration probe_interval_;
  LogFn log_;

  Mutex mutex_;
  std::map<std::string, State> states_ GUARDED_BY(mutex_);
};

}  // namespace vokhost::db

#endif  // VOKHOST_DB_SOURCE_HEALTH_H_
