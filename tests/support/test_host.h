// A scriptable page-tag host for module tests: it hands the module a VOKContext whose callbacks
// answer from tables, records every call with its decoded arguments, and can be told to answer
// "buffer too small" or to refuse chosen calls. Host-side code: it knows the module only through
// the interface header.
#ifndef QUORVANE_TESTS_SUPPORT_TEST_HOST_H_
#define QUORVANE_TESTS_SUPPORT_TEST_HOST_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vok_interface.h"

namespace vok_test {

// One callback the module made. Texts are the bytes as the module passed them, without the NUL.
struct HostCall {
  bool database = false;  // true for the database callback
  VOKCode selector = 0;
  VOKWord args[6] = {};               // a1..a6 as passed (a6 is 0 for the services callback)
  std::vector<std::string> texts;     // every text-in argument, in argument order
  std::vector<uint32_t> text_counts;  // the count cell of each text-in, as passed
  std::vector<uint32_t> capacities;   // the capacity cell of each reply buffer, as passed
  std::vector<uint32_t> numbers;      // every number-in cell, in argument order
  VOKCode result = 0;                 // what the host answered

  // Convenience: texts[i], or "" when absent.
  std::string Text(size_t i) const { return i < texts.size() ? texts[i] : std::string(); }
};

// Counting allocation functions shared by every TestHost (the module keeps the functions
// module-wide, so the counters are process-wide too).
class CountingAllocator {
 public:
  static VOKAllocateFunction allocate();
  static VOKDeallocateFunction deallocate();
  static uint64_t allocations();
  static uint64_t releases();
  static int64_t outstanding() {
    return static_cast<int64_t>(allocations()) - static_cast<int64_t>(releases());
  }
  // After `successes` more successful allocations, every allocation answers null until
  // FailAfter(-1) is called again.
  static void FailAfter(int64_t successes);
};

class TestHost {
 public:
  enum class Times { kOnce, kAlways };

  TestHost();
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  // The context to pass to the module; its request field is set by Request() or directly.
  VOKContext* context() { return &context_; }
  VOKContext* Request(VOKCode request) {
    context_.request = request;
    return &context_;
  }
  // Sets the request code and calls the entry point with this host's context.
  VOKCode Run(VOKEntryPoint entry, VOKCode request) { return entry(Request(request)); }
  // Null allocation functions in the context (the module then keeps what it had).
  void WithoutAllocator() {
    context_.allocate = nullptr;
    context_.deallocate = nullptr;
  }

  // ---- Tables the callbacks answer from ----
  std::string tag_name;     // VTag
  std::string action_name;  // VAct
  // VRfA answers this text when set; otherwise it echoes the name it was given.
  std::optional<std::string> action_reply;
  std::map<std::string, std::string> tag_parameters;           // VTPm, names compared exactly
  std::vector<std::pair<std::string, std::string>> arguments;  // VPAr, VFAr, VFAI, in order
  std::map<std::string, std::string> cgi_variables;            // VCGI
  std::map<std::string, std::string> preferences;              // VGPr, VSPr, VRPr
  std::optional<std::string> file_folder;                      // VUPF; absent fails

  // ---- Scripting ----
  // Services calls with this selector answer `result` (not 0) and do nothing: the next one only
  // (kOnce) or every one (kAlways). Allow() takes the refusal back.
  void Refuse(VOKCode selector, VOKCode result = kVOKHostRefused, Times times = Times::kAlways);
  void Allow(VOKCode selector) { refused_.erase(selector); }
  // Services calls with this selector answer kVOKBufferTooSmall, storing `capacity` in every reply
  // cell (for VFAI, `second_capacity` in the value's cell when it is not 0), once or every time.
  void AnswerBufferTooSmall(VOKCode selector, uint32_t capacity, Times times,
                            uint32_t second_capacity = 0);
  // Database calls (recorded first): results queued for the call's selector are answered in
  // order without doing anything; then the handler, when set, answers; otherwise 0.
  using DatabaseHandler = std::function<VOKCode(HostCall& call)>;
  void SetDatabaseHandler(DatabaseHandler handler) { database_handler_ = std::move(handler); }
  void QueueDatabaseResult(VOKCode selector, VOKCode result) {
    database_results_[selector].push_back(result);
  }

  // ---- What the module did ----
  const std::vector<HostCall>& calls() const { return calls_; }
  std::vector<HostCall> CallsOf(VOKCode selector, bool database = false) const;
  std::vector<VOKCode> Selectors() const;            // services selectors in call order
  const std::string& page() const { return page_; }  // every VWtS, joined
  const std::vector<std::string>& log_lines() const { return log_lines_; }
  const std::vector<std::pair<std::string, std::string>>& reports() const { return reports_; }
  // Deviations from the argument shapes (a text without its NUL, a wrong cell), one line each.
  const std::vector<std::string>& protocol_errors() const { return protocol_errors_; }
  // Forgets recorded calls and output; tables and scripting stay.
  void ClearRecord();

  // Readable form of a four-character code, for messages.
  static std::string CodeName(VOKCode code);

 private:
  struct Scripted {
    uint32_t capacity = 0;
    uint32_t second_capacity = 0;
    Times times = Times::kOnce;
    bool used = false;
  };

  static VOKCode VOKAPI ServicesEntry(VOKWord cookie, VOKWord selector, VOKWord a1, VOKWord a2,
                                      VOKWord a3, VOKWord a4, VOKWord a5);
  static VOKCode VOKAPI DatabaseEntry(VOKWord cookie, VOKWord selector, VOKWord a1, VOKWord a2,
                                      VOKWord a3, VOKWord a4, VOKWord a5, VOKWord a6);
  VOKCode Services(HostCall& call);
  VOKCode Database(HostCall& call);
  void TextIn(HostCall& call, VOKWord text, VOKWord count, bool count_has_nul = true);
  void NumberIn(HostCall& call, VOKWord cell);
  VOKCode Reply(VOKWord buffer, VOKWord cell, const std::string& text, uint32_t forced_capacity);
  bool ForcedTooSmall(VOKCode selector, uint32_t* capacity, uint32_t* second_capacity);
  const std::string* Argument(const std::string& name, uint32_t index) const;

  VOKContext context_{};
  std::vector<HostCall> calls_;
  std::string page_;
  std::vector<std::string> log_lines_;
  std::vector<std::pair<std::string, std::string>> reports_;
  std::vector<std::string> protocol_errors_;
  std::map<VOKCode, std::pair<VOKCode, Times>> refused_;
  std::map<VOKCode, Scripted> too_small_;
  DatabaseHandler database_handler_;
  std::map<VOKCode, std::vector<VOKCode>> database_results_;
};

}  // namespace vok_test

#endif  // QUORVANE_TESTS_SUPPORT_TEST_HOST_H_
