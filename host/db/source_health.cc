// The up/down state of the data sources and its two log lines an outage.
#include "db/source_health.h"

#include <cstdio>

namespace vokhost::db {

namespace {

// Gives one decimal, so 1500 ms becomes "1.5 s".
std::string Seconds(SourceHealth::Clock::duration lasted) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(lasted).count());
  return text;
}

}  // namespace

bool SourceHealth::MayConnect(const std::string& source) {
  MutexLock lock(&mutex_);
  auto it = states_.find(source);
  // A source with no entry counts as up, and asking about it creates none.
  if (it == states_.end() || !it->second.down) return true;
  State& state = it->second;
  Clock::time_point now = Clock::now();
  // The interval runs from the start of the last probe, not its end: with 250 ms, a probe that
  // began at 0 and failed at 100 allows the next at 250.
  if (state.probing || now - state.last_probe < probe_interval_) return false;
  // Claimed under the same lock as the test above, so two threads cannot both become the probe.
  // Reached() gives the claim back.
  state.probing = true;
  state.last_probe = now;
  return true;
}

void SourceHealth::Reached(const std::string& source, bool reached, const std::string& why,
                           ProbeFn probe) {
  // Filled under the lock but logged after it is released, so a slow log function does not hold up
  // other threads.
  std::string line;
  {
    MutexLock lock(&mutex_);
    State& state = states_[source];
    Clock::time_point now = Clock::now();
    if (reached) {
      if (state.down) {
        line = "data source " + source + " is reachable again, after " + Seconds(now - state.since);
      }
      state = State{};
    } else {
      // Attempts that began while the source was up may fail together; only the first one logs and
      // sets the start of the outage.
      if (!state.down) {
        line = "data source " + source + " is unreachable (" + why +
               "): its requests are answered 503 until it is back";
        state.down = true;
        state.since = now;
        state.last_probe = now;
      }
      state.probing = false;
      state.reason = why;
      // A call without a probe, as ProbeDown() makes, keeps the one stored earlier.
      if (probe) state.probe = std::move(probe);
    }
  }
  if (!line.empty() && log_) log_(line);
}

bool SourceHealth::Down(const std::string& source) {
  MutexLock lock(&mutex_);
  auto it = states_.find(source);
  return it != states_.end() && it->second.down;
}

std::vector<SourceHealth::Outage> SourceHealth::ProbeDown() {
  // Copied out so that the probes run without the lock, which MayConnect() and Reached() take
  // themselves.
  std::vector<std::pair<std::string, ProbeFn>> due;
  {
    MutexLock lock(&mutex_);
    for (auto& [source, state] : states_) {
      if (state.down && state.probe) due.emplace_back(source, state.probe);
    }
  }
  for (auto& [source, probe] : due) {
    if (!MayConnect(source)) continue;
    std::string why;
    bool reached = probe(&why);
    Reached(source, reached, why);
  }
  std::vector<Outage> down;
  MutexLock lock(&mutex_);
  Clock::time_point now = Clock::now();
  for (const auto& [source, state] : states_) {
    if (state.down) down.push_back({source, state.reason, now - state.since});
  }
  return down;
}

}  // namespace vokhost::db
