// The scriptable test host: decodes each callback by its selector's argument shapes, answers it
// from the tables, and records it.
#include "support/test_host.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "util/cells.h"

namespace vok_test {
namespace {

// These counters belong to the process, not to one host, and neither ClearRecord nor a new
// TestHost resets them. A test that checks for leaks therefore compares values taken before and
// after its own calls.
std::atomic<uint64_t> g_allocations{0};
std::atomic<uint64_t> g_releases{0};
// Negative means no limit, and zero means that allocations fail. Counting down stops at 0, so the
// limit never turns into "no limit" by itself.
std::atomic<int64_t> g_successes_left{-1};

// Takes one permit before allocating. When another thread changes the counter first, the failed
// exchange reloads left and the loop tests it again, so two threads cannot both take the last
// permit. After FailAfter(2) the counter goes 2, 1, 0 and the third call returns null.
void* VOKAPI CountingAllocate(VOKWord byte_count) {
  int64_t left = g_successes_left.load();
  while (left >= 0) {
    if (left == 0) return nullptr;
    if (g_successes_left.compare_exchange_weak(left, left - 1)) break;
  }
  // malloc(0) may return null, which the caller would take for a failed allocation, so an empty
  // request gets one byte.
  void* block = std::malloc(byte_count == 0 ? 1 : byte_count);
  if (block != nullptr) g_allocations.fetch_add(1);
  return block;
}

void VOKAPI CountingDeallocate(void* block) {
  // A failed allocation was not counted, so releasing null must not be counted either, or
  // outstanding() would drift below zero.
  if (block == nullptr) return;
  g_releases.fetch_add(1);
  std::free(block);
}

// Arguments are read as every host reads them.
namespace cells = vokhost::cells;

uint32_t Cell(VOKWord cell) { return cells::ReadU32(cell); }
void SetCell(VOKWord cell, uint32_t value) { cells::WriteU32(cell, value); }

}  // namespace

VOKAllocateFunction CountingAllocator::allocate() { return &CountingAllocate; }
VOKDeallocateFunction CountingAllocator::deallocate() { return &CountingDeallocate; }
uint64_t CountingAllocator::allocations() { return g_allocations.load(); }
uint64_t CountingAllocator::releases() { return g_releases.load(); }
void CountingAllocator::FailAfter(int64_t successes) { g_successes_left.store(successes); }

// The cookie carries this object's address, which the static entry functions cast back to reach
// the instance. The host must therefore outlive any use of its context.
TestHost::TestHost() {
  context_.cookie = reinterpret_cast<VOKWord>(this);
  context_.callback = &TestHost::ServicesEntry;
  context_.databaseCallback = &TestHost::DatabaseEntry;
  context_.allocate = CountingAllocator::allocate();
  context_.deallocate = CountingAllocator::deallocate();
}

void TestHost::Refuse(VOKCode selector, VOKCode result, Times times) {
  refused_[selector] = {result, times};
}

void TestHost::AnswerBufferTooSmall(VOKCode selector, uint32_t capacity, Times times,
                                    uint32_t second_capacity) {
  // Replaces earlier scripting for the selector and clears its used flag, so calling this again
  // re-arms a kOnce answer.
  too_small_[selector] = Scripted{capacity, second_capacity, times, false};
}

std::vector<HostCall> TestHost::CallsOf(VOKCode selector, bool database) const {
  std::vector<HostCall> out;
  for (const HostCall& call : calls_) {
    if (call.selector == selector && call.database == database) out.push_back(call);
  }
  return out;
}

std::vector<VOKCode> TestHost::Selectors() const {
  std::vector<VOKCode> out;
  for (const HostCall& call : calls_) {
    if (!call.database) out.push_back(call.selector);
  }
  return out;
}

void TestHost::ClearRecord() {
  calls_.clear();
  page_.clear();
  log_lines_.clear();
  reports_.clear();
  protocol_errors_.clear();
}

// Takes the bytes from the most significant down and replaces unprintable ones: 0x5657744C gives
// "VWtL", 0x56570041 gives "VW?A".
std::string TestHost::CodeName(VOKCode code) {
  std::string name;
  for (int shift = 24; shift >= 0; shift -= 8) {
    char c = static_cast<char>((code >> shift) & 0xFF);
    name += (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return name;
}

VOKCode VOKAPI TestHost::ServicesEntry(VOKWord cookie, VOKWord selector, VOKWord a1, VOKWord a2,
                                       VOKWord a3, VOKWord a4, VOKWord a5) {
  TestHost* host = reinterpret_cast<TestHost*>(cookie);
  HostCall call;
  call.selector = static_cast<VOKCode>(selector);
  call.args[0] = a1;
  call.args[1] = a2;
  call.args[2] = a3;
  call.args[3] = a4;
  call.args[4] = a5;
  call.result = host->Services(call);
  // Recorded after the answer is known, so the stored copy holds both the decoded arguments and
  // the result.
  host->calls_.push_back(call);
  return call.result;
}

VOKCode VOKAPI TestHost::DatabaseEntry(VOKWord cookie, VOKWord selector, VOKWord a1, VOKWord a2,
                                       VOKWord a3, VOKWord a4, VOKWord a5, VOKWord a6) {
  TestHost* host = reinterpret_cast<TestHost*>(cookie);
  HostCall call;
  call.database = true;
  call.selector = static_cast<VOKCode>(selector);
  VOKWord args[6] = {a1, a2, a3, a4, a5, a6};
  std::memcpy(call.args, args, sizeof args);
  // The handler runs before the call is recorded: calls() read from inside it ends with the
  // previous call. It gets this record by reference, so what it changes there is stored, except
  // result, which its return value overwrites.
  call.result = host->Database(call);
  host->calls_.push_back(call);
  return call.result;
}

// Adds one entry to text_counts and one to texts even when decoding fails, so later indexing such
// as texts[1] still finds the second argument. A null text or count cell is noted as count 0
// without reading the cell.
void TestHost::TextIn(HostCall& call, VOKWord text, VOKWord count, bool count_has_nul) {
  const std::string where = CodeName(call.selector) + ": ";
  std::string_view in;
  bool ok = count_has_nul ? cells::TextIn(text, count, &in) : cells::BytesIn(text, count, &in);
  call.text_counts.push_back(text == 0 || count == 0 ? 0 : Cell(count));
  if (!ok) {
    protocol_errors_.push_back(
        where + (text == 0 || count == 0 ? "text-in argument is null" : "text count is 0"));
    call.texts.emplace_back();
    return;
  }
  // Looks one byte past the decoded text. A missing NUL is only noted, and the text is still
  // recorded.
  if (in.data()[in.size()] != '\0') {
    protocol_errors_.push_back(where + "text is not followed by NUL");
  }
  call.texts.emplace_back(in);
}

void TestHost::NumberIn(HostCall& call, VOKWord cell) {
  if (cell == 0) {
    protocol_errors_.push_back(CodeName(call.selector) + ": number-in cell is null");
    // The placeholder keeps numbers[0] and numbers.back() valid for the code that reads them after
    // decoding.
    call.numbers.push_back(0);
    return;
  }
  call.numbers.push_back(Cell(cell));
}

// A forced answer writes only the cell and leaves the buffer untouched. A forced capacity of 0
// means no forcing, and the text is answered normally.
VOKCode TestHost::Reply(VOKWord buffer, VOKWord cell, const std::string& text,
                        uint32_t forced_capacity) {
  if (forced_capacity != 0 && cell != 0) {
    SetCell(cell, forced_capacity);
    return kVOKBufferTooSmall;
  }
  return cells::Reply(buffer, cell, text);
}

bool TestHost::ForcedTooSmall(VOKCode selector, uint32_t* capacity, uint32_t* second_capacity) {
  auto it = too_small_.find(selector);
  if (it == too_small_.end()) return false;
  Scripted& scripted = it->second;
  // A spent kOnce entry stays in the map but no longer matches.
  if (scripted.times == Times::kOnce && scripted.used) return false;
  scripted.used = true;
  *capacity = scripted.capacity;
  *second_capacity = scripted.second_capacity != 0 ? scripted.second_capacity : scripted.capacity;
  return true;
}

// The index counts only entries with this name, because the decrement runs only after the name
// matches. With a=1, b=2, a=3, asking for "a" at index 1 skips the first a, passes b without
// counting and returns 3.
const std::string* TestHost::Argument(const std::string& name, uint32_t index) const {
  for (const auto& [argument_name, value] : arguments) {
    if (argument_name == name && index-- == 0) return &value;
  }
  return nullptr;
}

// Works in three stages: decode the arguments into the record, apply scripted refusals and forced
// sizes, then answer from the tables. The last stage reads the decoded texts and numbers, so a
// selector added there needs its decoding in the first switch.
VOKCode TestHost::Services(HostCall& call) {
  VOKWord* a = call.args;
  const VOKCode selector = call.selector;
  // Decode the arguments first, so refused calls are recorded like any other.
  switch (selector) {
    case kVOKWritePageText:
      TextIn(call, a[0], a[1], false);
      break;
    case kVOKWriteLogText:
      TextIn(call, a[0], a[1]);
      NumberIn(call, a[4]);
      if (call.numbers.back() != kVOKLogError) {
        protocol_errors_.push_back("VWtL: log kind is not VLgE");
      }
      break;
    case kVOKReportError:
      TextIn(call, a[0], a[1]);
      TextIn(call, a[2], a[3]);
      break;
    case kVOKRegisterModuleName:
    case kVOKRegisterModuleVersion:
    case kVOKRegisterModuleVendor:
    case kVOKRegisterVersionTracker:
    case kVOKRedirectTo:
    case kVOKRemovePreference:
      TextIn(call, a[0], a[1]);
      break;
    case kVOKRegisterTag:
      TextIn(call, a[0], a[1]);
      NumberIn(call, a[4]);
      break;
    case kVOKRegisterAction: {
      // This buffer is both input and reply, and its cell holds the capacity rather than a text
      // length. The name is copied into the record here, before Reply can overwrite it.
      uint32_t capacity = Cell(a[1]);
      call.capacities.push_back(capacity);
      const char* bytes = reinterpret_cast<const char*>(a[0]);
      size_t length = strnlen(bytes, capacity);
      // strnlen returns the capacity when no NUL lies within it: eight letters in an 8-byte buffer
      // are an error, seven and a NUL are not.
      if (length == capacity) protocol_errors_.push_back("VRfA: name is not followed by NUL");
      call.texts.emplace_back(bytes, length);
      break;
    }
    case kVOKGetTagName:
    case kVOKGetActionName:
    case kVOKGetFileFolder:
      call.capacities.push_back(Cell(a[1]));
      break;
    case kVOKGetTagParameter:
    case kVOKGetPostArgument:
    case kVOKGetFormArgument:
      TextIn(call, a[0], a[1]);
      call.capacities.push_back(Cell(a[3]));
      NumberIn(call, a[4]);
      break;
    case kVOKGetArgumentAt:
      call.capacities.push_back(Cell(a[1]));
      call.capacities.push_back(Cell(a[3]));
      NumberIn(call, a[4]);
      break;
    case kVOKGetCgiVariable:
    case kVOKGetPreference:
      TextIn(call, a[0], a[1]);
      call.capacities.push_back(Cell(a[3]));
      break;
    case kVOKSetResponseStatus: {
      if (Cell(a[1]) != 16) protocol_errors_.push_back("VHRS: status cell does not hold 16");
      const char* status = reinterpret_cast<const char*>(a[0]);
      // Added without a text_counts entry, so for this selector texts[1] pairs with
      // text_counts[0].
      call.texts.emplace_back(status, strnlen(status, 16));
      TextIn(call, a[2], a[3]);
      break;
    }
    case kVOKSavePreference:
      TextIn(call, a[0], a[1]);
      TextIn(call, a[2], a[3]);
      break;
    default:
      // Returns before the refusal lookup, so Refuse has no effect on a selector that is not
      // decoded above.
      return kVOKHostUnknownSelector;
  }

  // Checked before the forced sizes, so a refused call does not use up a kOnce "too small" answer.
  // The result is copied first because erase invalidates the iterator.
  if (auto it = refused_.find(selector); it != refused_.end()) {
    VOKCode result = it->second.first;
    if (it->second.second == Times::kOnce) refused_.erase(it);
    return result;
  }
  uint32_t forced = 0, second_forced = 0;
  // This uses up a kOnce entry even if the lookup below then answers kVOKHostNotFound.
  if (!ForcedTooSmall(selector, &forced, &second_forced)) forced = second_forced = 0;

  switch (selector) {
    case kVOKWritePageText:
      page_ += call.texts[0];
      return kVOKOk;
    case kVOKWriteLogText:
      log_lines_.push_back(call.texts[0]);
      return kVOKOk;
    case kVOKReportError:
      reports_.emplace_back(call.texts[0], call.texts[1]);
      return kVOKOk;
    case kVOKRegisterAction:
      return Reply(a[0], a[1], action_reply ? *action_reply : call.texts[0], forced);
    case kVOKGetTagName:
      return Reply(a[0], a[1], tag_name, forced);
    case kVOKGetActionName:
      return Reply(a[0], a[1], action_name, forced);
    case kVOKGetFileFolder:
      if (!file_folder) return kVOKHostNotFound;
      return Reply(a[0], a[1], *file_folder, forced);
    case kVOKGetTagParameter: {
      auto it = tag_parameters.find(call.texts[0]);
      if (it == tag_parameters.end()) return kVOKHostNotFound;
      return Reply(a[2], a[3], it->second, forced);
    }
    case kVOKGetPostArgument:
    case kVOKGetFormArgument: {
      const std::string* value = Argument(call.texts[0], call.numbers[0]);
      if (value == nullptr) return kVOKHostNotFound;
      return Reply(a[2], a[3], *value, forced);
    }
    case kVOKGetArgumentAt: {
      // The index is a position in the whole list, whatever the names: with a=1, b=2, a=3, index 2
      // is the second a.
      uint32_t index = call.numbers[0];
      if (index >= arguments.size()) return kVOKHostNotFound;
      const auto& [name, value] = arguments[index];
      if (forced != 0) {
        SetCell(a[1], forced);
        SetCell(a[3], second_forced);
        return kVOKBufferTooSmall;
      }
      // Unlike vokhost (cells::ReplyPair), a too-small answer here writes the
      // needed size into both cells, so module tests see each buffer grown
      // to a capacity of its own.
      if (name.size() > Cell(a[1]) || value.size() > Cell(a[3])) {
        // Both cells are written even if only one buffer was short. A 3-byte name with capacity 10
        // and a 50-byte value with capacity 20 leave 3 and 50 in the cells.
        SetCell(a[1], static_cast<uint32_t>(name.size()));
        SetCell(a[3], static_cast<uint32_t>(value.size()));
        return kVOKBufferTooSmall;
      }
      return cells::ReplyPair(a[0], a[1], name, a[2], a[3], value);
    }
    case kVOKGetCgiVariable: {
      auto it = cgi_variables.find(call.texts[0]);
      if (it == cgi_variables.end()) return kVOKHostNotFound;
      return Reply(a[2], a[3], it->second, forced);
    }
    case kVOKGetPreference: {
      auto it = preferences.find(call.texts[0]);
      if (it == preferences.end()) return kVOKHostNotFound;
      return Reply(a[2], a[3], it->second, forced);
    }
    case kVOKSavePreference:
      // Goes into the table that kVOKGetPreference reads, so a later read in the same test sees
      // the saved value.
      preferences[call.texts[0]] = call.texts[1];
      return kVOKOk;
    case kVOKRemovePreference:
      // Removing a name that is not in the table also succeeds.
      preferences.erase(call.texts[0]);
      return kVOKOk;
    default:  // registrations, status, redirect: recorded, accepted
      return kVOKOk;
  }
}

// Queued results come before the handler, so a test can make one call fail while a real engine
// answers the rest.
VOKCode TestHost::Database(HostCall& call) {
  // The connection text is the only database argument shape decoded here; the others are the
  // database layer's and are left raw for handlers to read.
  if (call.selector == kVOKDbOpenConnection && call.args[1] != 0) {
    TextIn(call, call.args[1], call.args[2]);
  }
  auto it = database_results_.find(call.selector);
  if (it == database_results_.end() || it->second.empty()) {
    return database_handler_ ? database_handler_(call) : VOKCode{kVOKOk};
  }
  VOKCode result = it->second.front();
  // The emptied queue stays in the map, which is why the test above also checks for empty. With 5
  // and 0 queued, the first two calls get 5 and 0 and the third goes to the handler.
  it->second.erase(it->second.begin());
  return result;
}

}  // namespace vok_test
