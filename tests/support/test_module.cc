// A small module for the host's tests. It registers a few tags and an action
// and exercises the host's callbacks: replies that need a second call (its
// first reply buffers are deliberately small, with guard bytes after them),
// reports, redirects, failures, preferences and the database callback.
//
// Tags (parameters in brackets):
//   vokTestEcho [text]      <span class="echo" data-name=NAME>TEXT</span><span
//   class="hex">HEX</span> vokTestArgs [arg]       the named form argument, every argument,
//   SCRIPT_NAME, REMOTE_USER vokTestFail             two reports, page text, result VGen
//   vokTestReport           one report, page text, result 0
//   vokTestRedirect [url] [status]
//   vokTestStatus           status 404 and a text
//   vokTestDb [create]      opens and closes the default database connection;
//                           with create, opens (and so creates) that database
//                           in between
// Action TestAction: a raw HTTP head with headers the host must drop, or
// with argument mode=plain an HTML body.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "vok_interface.h"

namespace {

// ProcessVOKRequest wraps the context in a stack-local Host and switches on the request code to
// Initialize, Tag, Action or Preferences, so the module keeps no state of its own between
// requests. These functions reach the server through Host, except that vokTestDb calls the
// database callback directly. Replies are read by loops that retry once with the size the host
// asked for and plant guard bytes behind each buffer; damage sets a flag that Tag prints when it
// reaches its end. The names in this table drive registration and also serve as preference keys
// and form argument names, so a new tag needs an entry here and a branch in Tag.
const char* const kTags[] = {"vokTestEcho",     "vokTestArgs",   "vokTestFail", "vokTestReport",
                             "vokTestRedirect", "vokTestStatus", "vokTestDb"};
constexpr unsigned char kGuard = 0xA5;
constexpr size_t kGuardBytes = 8;

// Lives for one request and borrows the context, which must outlast it.
struct Host {
  VOKContext* c;
  // Sticky: once a reply has damaged a guard byte, later good replies do not clear it.
  bool overrun = false;

  VOKCode Call(VOKCode selector, VOKWord a1 = 0, VOKWord a2 = 0, VOKWord a3 = 0, VOKWord a4 = 0,
               VOKWord a5 = 0) {
    return c->callback(c->cookie, selector, a1, a2, a3, a4, a5);
  }

  // Memory comes from the context's allocator, so it must go back through c->deallocate, not free
  // or delete.
  unsigned char* Allocate(size_t n) {
    return static_cast<unsigned char*>(c->allocate(static_cast<VOKWord>(n)));
  }

  // Calls selector with an optional name in a1/a2 and a reply; grows the
  // reply buffer once on VBtS. Guard bytes after each buffer must survive.
  bool Reply(VOKCode selector, const std::string* name, uint32_t initial, uint32_t number,
             std::string* out) {
    // Trace for the value "no" with initial 1: the first attempt allocates 9 bytes with guards at
    // offsets 1 to 8; if the host answers too small and stores 3 in the cell, the second allocates
    // 11 with guards at 3 to 10.
    uint32_t capacity = initial;
    for (int attempt = 0; attempt < 2; ++attempt) {
      unsigned char* buffer = Allocate(capacity + kGuardBytes);
      std::memset(buffer, kGuard, capacity + kGuardBytes);
      // The cell works both ways: capacity going in; coming back, the text length on success or
      // the wanted capacity on kVOKBufferTooSmall. It is a copy so that the guard check still
      // knows the real size.
      uint32_t cell = capacity;
      // Text counts include the terminating NUL, so "text" is passed as 5.
      uint32_t name_cell = name ? static_cast<uint32_t>(name->size() + 1) : 0;
      uint32_t number_cell = number;
      VOKCode result;
      // Without a name the buffer and its cell move up to a1/a2, and the number is not passed at
      // all.
      if (name != nullptr) {
        result = Call(selector, reinterpret_cast<VOKWord>(name->c_str()),
                      reinterpret_cast<VOKWord>(&name_cell), reinterpret_cast<VOKWord>(buffer),
                      reinterpret_cast<VOKWord>(&cell), reinterpret_cast<VOKWord>(&number_cell));
      } else {
        result =
            Call(selector, reinterpret_cast<VOKWord>(buffer), reinterpret_cast<VOKWord>(&cell));
      }
      // The check runs whatever the result was, so a host that writes too far while refusing the
      // call is caught too.
      for (size_t i = capacity; i < capacity + kGuardBytes; ++i) overrun |= buffer[i] != kGuard;
      // The copy has to happen before the buffer is freed. On failure *out keeps its old value,
      // which callers use for defaults.
      if (result == 0) out->assign(reinterpret_cast<char*>(buffer), cell);
      c->deallocate(buffer);
      if (result == 0) return true;
      if (result != kVOKBufferTooSmall) return false;
      capacity = cell;
    }
    // Reached when the second attempt is also too small; there is no third.
    return false;
  }

  // VFAI with two small buffers, grown once.
  bool ArgumentAt(uint32_t index, std::string* name, std::string* value) {
    // One call fills both buffers, so a shortage in either repeats the whole call. For mode=plain,
    // cells coming back as 5 and 6 lead to allocations of 13 and 14 bytes, guards included.
    uint32_t name_capacity = 1, value_capacity = 1;
    for (int attempt = 0; attempt < 2; ++attempt) {
      unsigned char* n = Allocate(name_capacity + kGuardBytes);
      unsigned char* v = Allocate(value_capacity + kGuardBytes);
      std::memset(n, kGuard, name_capacity + kGuardBytes);
      std::memset(v, kGuard, value_capacity + kGuardBytes);
      uint32_t name_cell = name_capacity, value_cell = value_capacity, index_cell = index;
      VOKCode result =
          Call(kVOKGetArgumentAt, reinterpret_cast<VOKWord>(n),
               reinterpret_cast<VOKWord>(&name_cell), reinterpret_cast<VOKWord>(v),
               reinterpret_cast<VOKWord>(&value_cell), reinterpret_cast<VOKWord>(&index_cell));
      for (size_t i = name_capacity; i < name_capacity + kGuardBytes; ++i)
        overrun |= n[i] != kGuard;
      for (size_t i = value_capacity; i < value_capacity + kGuardBytes; ++i) {
        overrun |= v[i] != kGuard;
      }
      if (result == 0) {
        name->assign(reinterpret_cast<char*>(n), name_cell);
        value->assign(reinterpret_cast<char*>(v), value_cell);
      }
      // Both buffers are freed before any return, on success, refusal and retry alike.
      c->deallocate(n);
      c->deallocate(v);
      if (result == 0) return true;
      if (result != kVOKBufferTooSmall) return false;
      name_capacity = name_cell;
      value_capacity = value_cell;
    }
    return false;
  }

  // Sends one text, or two when second is given; otherwise a3 and a4 stay 0. The count cells are
  // locals passed by address, so they are valid only during the call.
  VOKCode Text(VOKCode selector, const std::string& text, const std::string* second = nullptr) {
    uint32_t cell = static_cast<uint32_t>(text.size() + 1);
    uint32_t second_cell = second ? static_cast<uint32_t>(second->size() + 1) : 0;
    return Call(selector, reinterpret_cast<VOKWord>(text.c_str()), reinterpret_cast<VOKWord>(&cell),
                second ? reinterpret_cast<VOKWord>(second->c_str()) : 0,
                second ? reinterpret_cast<VOKWord>(&second_cell) : 0);
  }

  // Unlike Text, the count here leaves out the NUL, so "missing" is passed as 7. Empty text makes
  // no call.
  void Write(const std::string& text) {
    if (text.empty()) return;
    uint32_t cell = static_cast<uint32_t>(text.size());
    Call(kVOKWritePageText, reinterpret_cast<VOKWord>(text.data()),
         reinterpret_cast<VOKWord>(&cell));
  }

  void Report(const std::string& title, const std::string& advice) {
    Text(kVOKReportError, title, &advice);
  }

  // False means the parameter could not be read, and *value is then unchanged. The 2-byte start
  // makes longer values go through the retry.
  bool Parameter(const std::string& name, std::string* value) {
    return Reply(kVOKGetTagParameter, &name, 2, 0, value);
  }
};

std::string Hex(const std::string& text) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  // Iterating as unsigned char keeps bytes above 0x7f from turning negative, which would break the
  // table index: 0xe9 gives "e9".
  for (unsigned char ch : text) {
    out.push_back(kDigits[ch >> 4]);
    out.push_back(kDigits[ch & 15]);
  }
  return out;
}

VOKCode Initialize(Host& host) {
  VOKCode failed = 0;
  // Keeps the first nonzero result while the later registrations still run. The caller learns only
  // that something failed, not which code it was.
  auto check = [&](VOKCode r) { failed = failed ? failed : r; };
  check(host.Text(kVOKRegisterModuleName, "Host Test Module"));
  check(host.Text(kVOKRegisterModuleVersion, "0.1"));
  check(host.Text(kVOKRegisterModuleVendor, "Test Vendor"));
  check(host.Text(kVOKRegisterVersionTracker, "http://tracker.invalid/"));
  for (const char* tag : kTags) {
    uint32_t option = 32;
    uint32_t cell = static_cast<uint32_t>(std::strlen(tag) + 1);
    check(host.Call(kVOKRegisterTag, reinterpret_cast<VOKWord>(tag),
                    reinterpret_cast<VOKWord>(&cell), 0, 0, reinterpret_cast<VOKWord>(&option)));
  }
  char action[32] = "TestAction";
  // The count cell holds the size of the whole zero-padded array, 32, rather than the 11 bytes of
  // the name and its NUL.
  uint32_t cell = sizeof action;
  check(host.Call(kVOKRegisterAction, reinterpret_cast<VOKWord>(action),
                  reinterpret_cast<VOKWord>(&cell)));
  uint32_t kind = kVOKLogError;
  std::string line = "test module initialised";
  uint32_t line_cell = static_cast<uint32_t>(line.size() + 1);
  // The result is not passed to check, so a refused log line does not fail initialization.
  host.Call(kVOKWriteLogText, reinterpret_cast<VOKWord>(line.c_str()),
            reinterpret_cast<VOKWord>(&line_cell), 0, 0, reinterpret_cast<VOKWord>(&kind));
  return failed ? kVOKResultInitializeFailed : 0;
}

VOKCode Tag(Host& host) {
  std::string name;
  // A 4-byte buffer is too small for every tag name: the host must ask for more.
  if (!host.Reply(kVOKGetTagName, nullptr, 4, 0, &name)) return kVOKResultGeneral;
  std::string switched;
  // The tag's own name is the preference key. Only a stored "no" switches the tag off, with result
  // 0 and no output; a missing preference leaves it on.
  if (host.Reply(kVOKGetPreference, &name, 1, 0, &switched) && switched == "no") return 0;
  std::string text;
  if (name == "vokTestEcho") {
    // A missing parameter leaves text empty, and both spans are still written.
    host.Parameter("text", &text);
    host.Write("<span class=\"echo\" data-name=\"" + name + "\">" + text +
               "</span><span class=\"hex\">" + Hex(text) + "</span>");
  } else if (name == "vokTestArgs") {
    std::string arg, value;
    // The parameter names the form argument to fetch, so it must be read first. If either lookup
    // fails, these spans are left out.
    if (host.Parameter("arg", &arg) && host.Reply(kVOKGetFormArgument, &arg, 1, 0, &value)) {
      host.Write("<span class=\"arg\">" + value + "</span><span class=\"hex\">" + Hex(value) +
                 "</span>");
    }
    std::string all, n, v;
    // The loop ends at the first index the host does not answer with 0. Arguments a=1 and b=2 give
    // "a=1;b=2;".
    for (uint32_t i = 0; host.ArgumentAt(i, &n, &v); ++i) all += n + "=" + v + ";";
    host.Write("<span class=\"all\">" + all + "</span>");
    std::string script, user, missing;
    const std::string script_name = "SCRIPT_NAME", remote_user = "REMOTE_USER";
    // Results are ignored: a variable the host does not supply shows as an empty span.
    host.Reply(kVOKGetCgiVariable, &script_name, 1, 0, &script);
    host.Reply(kVOKGetCgiVariable, &remote_user, 1, 0, &user);
    host.Write("<span class=\"script\">" + script + "</span><span class=\"user\">" + user +
               "</span>");
  } else if (name == "vokTestFail") {
    // The host has already received this text and both reports by the time it sees the failing
    // result.
    host.Write("SHOULD-NOT-APPEAR");
    host.Report("First problem", "Advice one");
    host.Report("Second problem", "Advice two");
    return kVOKResultGeneral;
  } else if (name == "vokTestReport") {
    host.Write("hidden output");
    host.Report("A note", "Shown in place of the tag");
  } else if (name == "vokTestRedirect") {
    // The default "/" survives when the url parameter is absent, because Reply writes its output
    // only on success.
    std::string url = "/", status;
    host.Parameter("url", &url);
    if (host.Parameter("status", &status)) {
      char buffer[16] = {0};
      // At most three characters are copied, so "3020" becomes "302". The cell passes the full 16
      // bytes of the buffer, not the text length.
      std::snprintf(buffer, sizeof buffer, "%.3s", status.c_str());
      uint32_t cell = 16;
      std::string message = "Moved";
      uint32_t message_cell = static_cast<uint32_t>(message.size() + 1);
      host.Call(kVOKSetResponseStatus, reinterpret_cast<VOKWord>(buffer),
                reinterpret_cast<VOKWord>(&cell), reinterpret_cast<VOKWord>(message.c_str()),
                reinterpret_cast<VOKWord>(&message_cell));
    }
    host.Text(kVOKRedirectTo, url);
    host.Write("redirecting");
  } else if (name == "vokTestStatus") {
    char buffer[16] = "404";
    uint32_t cell = 16;
    std::string message = "Not Found";
    uint32_t message_cell = static_cast<uint32_t>(message.size() + 1);
    host.Call(kVOKSetResponseStatus, reinterpret_cast<VOKWord>(buffer),
              reinterpret_cast<VOKWord>(&cell), reinterpret_cast<VOKWord>(message.c_str()),
              reinterpret_cast<VOKWord>(&message_cell));
    host.Write("missing");
  } else if (name == "vokTestDb") {
    // The result codes are printed rather than acted on, and the close below runs even if this
    // open failed. All-zero results read "db=0,0", or "db=0,0,0" with create.
    VOKCode open = host.c->databaseCallback(host.c->cookie, kVOKDbOpenConnection, 0, 0, 0, 0, 0, 0);
    std::string opened, database;
    if (host.Parameter("create", &database)) {
      uint32_t handle = 0, count = static_cast<uint32_t>(database.size() + 1), empty = 1;
      uint32_t mode = kVOKOpenRecords;
      VOKCode code = host.c->databaseCallback(
          host.c->cookie, kVOKDbOpenDatabase, reinterpret_cast<VOKWord>(&handle),
          reinterpret_cast<VOKWord>(database.c_str()), reinterpret_cast<VOKWord>(&count),
          reinterpret_cast<VOKWord>(""), reinterpret_cast<VOKWord>(&empty),
          reinterpret_cast<VOKWord>(&mode));
      opened = std::to_string(code) + ",";
    }
    VOKCode close =
        host.c->databaseCallback(host.c->cookie, kVOKDbCloseConnection, 0, 0, 0, 0, 0, 0);
    host.Write("db=" + std::to_string(open) + "," + opened + std::to_string(close));
  }
  // Early returns, such as a switched-off tag or vokTestFail, do not get this far and so never
  // print the marker.
  if (host.overrun) host.Write("OVERRUN");
  return 0;
}

VOKCode Action(Host& host) {
  std::string name, mode;
  if (!host.Reply(kVOKGetActionName, nullptr, 2, 0, &name)) return kVOKResultGeneral;
  const std::string mode_name = "mode";
  // When the argument is absent, mode stays empty and the raw HTTP branch at the end is taken.
  host.Reply(kVOKGetFormArgument, &mode_name, 1, 0, &mode);
  if (mode == "plain") {
    host.Write("<p>plain " + name + "</p>");
  } else if (mode == "fail") {
    host.Report("Action failed", "Try again");
    return kVOKResultGeneral;
  } else {
    // Connection names X-Secret, which makes that header hop-by-hop. X-Folded continues on a
    // second line, X-Bare holds a lone CR, and Content-Length claims 999 for the 4-byte body after
    // the blank line.
    host.Write(
        "HTTP/1.1 302 Found\r\nLocation: /target.html\r\nConnection: close, X-Secret\r\n"
        "X-Secret: s\r\nX-Folded: a\r\n b\r\nX-Bare: one\rtwo\r\nTransfer-Encoding: chunked\r\n"
        "Content-Length: 999\r\nX-Test: ok\r\n\r\nbody");
  }
  return 0;
}

// With save it reads the submitted form and stores the choices, writing no page text; otherwise it
// writes one checkbox per tag.
VOKCode Preferences(Host& host, bool save) {
  std::string page;
  for (const char* tag : kTags) {
    std::string key = tag;
    if (save) {
      std::string value;
      // Browsers omit unchecked boxes from a form, so a missing argument means off and stores
      // "no". A ticked box sends "yes" and removes the preference, since a tag without one is on.
      if (host.Reply(kVOKGetFormArgument, &key, 1, 0, &value) && !value.empty() && value != "no") {
        host.Text(kVOKRemovePreference, key);
      } else {
        std::string no = "no";
        host.Text(kVOKSavePreference, key, &no);
      }
    } else {
      std::string value;
      // Mirrors the save step: no stored value shows as checked, a stored "no" as unchecked.
      bool on = !host.Reply(kVOKGetPreference, &key, 1, 0, &value) || value == "yes";
      page += "<input type=\"checkbox\" name=\"" + key + "\" value=\"yes\"" +
              (on ? " CHECKED" : "") + ">" + key + "\r\n";
    }
  }
  host.Write(page);
  return 0;
}

}  // namespace

// C linkage and default visibility keep the plain name exported, so a host can look it up in the
// loaded library.
extern "C" __attribute__((visibility("default"))) VOKCode VOKAPI
ProcessVOKRequest(VOKContext* context) {
  Host host{context};
  switch (context->request) {
    case kVOKRequestInitialize:
      return Initialize(host);
    case kVOKRequestTag:
      return Tag(host);
    case kVOKRequestAction:
      return Action(host);
    case kVOKRequestGetPreferences:
      return Preferences(host, false);
    case kVOKRequestSavePreferences:
      return Preferences(host, true);
    // Nothing needs releasing: every reply buffer was freed within the request that allocated it.
    case kVOKRequestTerminate:
      return 0;
    default:
      return kVOKResultUnknownRequest;
  }
}
