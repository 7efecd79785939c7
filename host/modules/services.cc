// The services callback: every selector a module may call, with the reply
// rule that a reply which does not fit answers VBtS and the needed capacity.
#include "modules/services.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "http/response_head.h"
#include "modules/allocator.h"
#include "modules/module_loader.h"
#include "modules/preference_store.h"
#include "pages/page_scanner.h"
#include "util/ascii.h"
#include "util/cells.h"
#include "util/host_log.h"

namespace vokhost {

namespace {

using cells::Reply;
using cells::TextIn;

// Answers what a module asks of the host while one of its entry-point calls is running.
// InvokeModule passes the CallContext's address as the cookie, the callbacks turn it back into the
// context, and Serve picks the work by selector. Many selectors first check that the kind of call
// permits them, then their arguments, and only then read or change the context. Output, reports,
// status and redirect gather there for whoever started the call. Database calls go to the
// context's session, which may be made at the first of them.
bool ServesRequest(const CallContext& call) {
  return call.kind == CallKind::kTag || call.kind == CallKind::kAction ||
         call.kind == CallKind::kPreferences;
}

// Registration is open only during the initialize call and only with a module set to register in.
// The descriptive texts are stored in site charset on the module; tags and actions go through the
// module set, which may refuse them.
VOKCode Register(CallContext* call, VOKWord selector, VOKWord a1, VOKWord a2, VOKWord a5) {
  if (call->kind != CallKind::kInitialize || call->modules == nullptr) return kVOKHostRefused;
  Module* m = call->module;
  if (selector == kVOKRegisterAction) {
    // The name and the reply share one buffer whose capacity the cell holds.
    if (a1 == 0 || a2 == 0) return kVOKHostBadArgument;
    uint32_t capacity = cells::ReadU32(a2);
    const char* text = reinterpret_cast<const char*>(a1);
    // strnlen stops at the capacity, so a name without a terminator is not read past its buffer.
    // The copy also keeps the name intact while the reply is written over the same memory.
    std::string name(text, strnlen(text, capacity));
    std::string refusal = call->modules->AddAction(m, name);
    if (!refusal.empty()) {
      // The module learns only the result code; the wording of the refusal is kept here, on the
      // module's own record.
      m->refusals.push_back(refusal);
      return kVOKHostRefused;
    }
    return Reply(a1, a2, name);
  }
  std::string_view text;
  if (!TextIn(a1, a2, &text)) return kVOKHostBadArgument;
  switch (selector) {
    case kVOKRegisterModuleName:
      m->name = FromModule(call->charset, text);
      return kVOKOk;
    case kVOKRegisterModuleVersion:
      m->version = FromModule(call->charset, text);
      return kVOKOk;
    case kVOKRegisterModuleVendor:
      m->vendor = FromModule(call->charset, text);
      return kVOKOk;
    case kVOKRegisterVersionTracker:
      m->version_tracker = FromModule(call->charset, text);
      return kVOKOk;
    case kVOKRegisterTag: {
      // The option cell is optional: a zero address means option 0.
      uint32_t option = a5 != 0 ? cells::ReadU32(a5) : 0;
      std::string refusal = call->modules->AddTag(m, text, option);
      if (!refusal.empty()) {
        m->refusals.push_back(refusal);
        return kVOKHostRefused;
      }
      return kVOKOk;
    }
    default:
      // Serve forwards only the registration selectors, so this is reached only if one is added
      // there without a case here.
      return kVOKHostUnknownSelector;
  }
}

// The index-th argument named name, or the pair at position index.
VOKCode GetArgument(CallContext* call, VOKWord selector, VOKWord a1, VOKWord a2, VOKWord a3,
                    VOKWord a4, VOKWord a5) {
  if (!ServesRequest(*call) || call->request == nullptr) return kVOKHostRefused;
  if (a5 == 0) return kVOKHostBadArgument;
  uint32_t index = cells::ReadU32(a5);
  const Arguments& args = call->request->arguments();
  if (selector == kVOKGetArgumentAt) {
    // Positions count from 0, so with three arguments index 2 is the last and index 3 answers not
    // found. A module can therefore walk the list by counting up until that answer.
    if (index >= args.size()) return kVOKHostNotFound;
    std::string name = ToModule(call->charset, args[index].name);
    std::string value = ToModule(call->charset, args[index].value);
    return cells::ReplyPair(a1, a2, name, a3, a4, value);
  }
  std::string_view name;
  // The post and form selectors are not told apart: both search the same argument list by name,
  // and the index picks among arguments that share it.
  if (!TextIn(a1, a2, &name)) return kVOKHostBadArgument;
  // Names the module sends are ISO-8859-1; arguments are kept in site charset.
  const std::string* value = FindArgument(args, FromModule(call->charset, name), index);
  if (value == nullptr) return kVOKHostNotFound;
  return Reply(a3, a4, ToModule(call->charset, *value));
}

// The region comes from the context, not from the module, so a module reaches only the preferences
// of the region its call runs for. Keys and values pass in both directions without charset
// conversion, so a value is replied as the store returns it.
VOKCode Preference(CallContext* call, VOKWord selector, VOKWord a1, VOKWord a2, VOKWord a3,
                   VOKWord a4) {
  if (!ServesRequest(*call) || call->preferences == nullptr) return kVOKHostRefused;
  std::string_view key;
  if (!TextIn(a1, a2, &key) || key.empty()) return kVOKHostBadArgument;
  switch (selector) {
    case kVOKGetPreference: {
      std::optional<std::string> value = call->preferences->Get(call->region, key);
      // A preference that is absent differs from one stored empty: the first answers not found,
      // the second replies with an empty text.
      if (!value) return kVOKHostNotFound;
      return Reply(a3, a4, *value);
    }
    case kVOKSavePreference: {
      std::string_view value;
      if (!TextIn(a3, a4, &value)) return kVOKHostBadArgument;
      if (!call->preferences->Save(call->region, key, value)) {
        // Nothing here clears the flag again, so one failed write marks the whole call even when a
        // later write succeeds.
        call->preference_write_failed = true;
        return kVOKHostStorageError;
      }
      return kVOKOk;
    }
    // Remove is the only selector left, as Serve forwards just three. Another one forwarded
    // without its own case would delete the preference.
    default:
      if (!call->preferences->Remove(call->region, key)) {
        call->preference_write_failed = true;
        return kVOKHostStorageError;
      }
      return kVOKOk;
  }
}

}  // namespace

// Builds the value by joining its pieces in order. With the attribute written as a{{form:x}}b and
// x given as 1, the result is "a1b"; without that argument, or without a request, the placeholder
// adds nothing and the result is "ab". An attribute that is present but empty gives an empty
// string, not nullopt.
std::optional<std::string> TagParameter(const PageTag& tag, std::string_view name,
                                        const RequestView* request) {
  // Stored attribute names are lower case, so folding the asked name makes the match ignore ASCII
  // case.
  std::string key = LowerAscii(name);
  for (const TagAttribute& attribute : tag.attributes) {
    if (attribute.name != key) continue;
    std::string value;
    for (const ValuePiece& piece : attribute.value) {
      if (piece.kind == ValuePiece::Kind::kLiteral) {
        value += piece.text;
      } else if (request != nullptr && piece.kind == ValuePiece::Kind::kForm) {
        if (const std::string* arg = FindArgument(request->arguments(), piece.text, 0)) {
          value += *arg;
        }
      } else if (request != nullptr) {
        if (auto cgi = request->Cgi(piece.text)) value += *cgi;
      }
    }
    return value;
  }
  return std::nullopt;
}

VOKCode InvokeModule(Module& module, CallContext* call, VOKCode request) {
  // The braces zero any field not set below. The context lives on this stack frame, so its address
  // is good only until the entry point returns, and the cookie only as long as the caller's
  // CallContext.
  VOKContext context{};
  context.cookie = reinterpret_cast<VOKWord>(call);
  context.request = request;
  context.callback = ServicesCallback;
  context.databaseCallback = DatabaseCallback;
  context.allocate = HostAllocate;
  context.deallocate = HostDeallocate;
  // Relaxed order is enough for a plain tally: concurrent calls are each counted, and no other
  // data is published through it.
  module.calls.fetch_add(1, std::memory_order_relaxed);
  return module.entry(&context);
}

namespace {

VOKCode Serve(CallContext* call, VOKWord selector, VOKWord a1, VOKWord a2, VOKWord a3, VOKWord a4,
              VOKWord a5) {
  switch (static_cast<VOKCode>(selector)) {
    case kVOKWritePageText: {
      if (!ServesRequest(*call)) return kVOKHostRefused;
      std::string_view text;
      if (!cells::BytesIn(a1, a2, &text)) return kVOKHostBadArgument;
      // Text is appended as the module sent it, without conversion, so several writes in one call
      // add up in order.
      call->output.append(text);
      return kVOKOk;
    }
    case kVOKWriteLogText: {
      std::string_view text;
      if (!TextIn(a1, a2, &text)) return kVOKHostBadArgument;
      // Without a log the text is still checked and accepted, so the module sees the same result
      // either way.
      if (call->log) {
        std::string source = call->module ? call->module->label() : std::string("module");
        call->log->Write(source, HtmlToPlainText(FromModule(call->charset, text), call->charset));
      }
      return kVOKOk;
    }
    case kVOKReportError: {
      std::string_view title, advice;
      if (!TextIn(a1, a2, &title) || !TextIn(a3, a4, &advice)) return kVOKHostBadArgument;
      // The report is kept even when the log line below is left out. Both texts are copied,
      // because the views point into the module's memory.
      call->reports.push_back({std::string(title), std::string(advice)});
      // An unreachable data source has one log line for its whole outage.
      if (call->log && !(call->session && call->session->Unreachable())) {
        std::string source = call->module ? call->module->label() : std::string("module");
        call->log->Write(
            source,
            "error report: " + HtmlToPlainText(FromModule(call->charset, title), call->charset) +
                " / " + HtmlToPlainText(FromModule(call->charset, advice), call->charset));
      }
      return kVOKOk;
    }
    case kVOKRegisterModuleName:
    case kVOKRegisterModuleVersion:
    case kVOKRegisterModuleVendor:
    case kVOKRegisterVersionTracker:
    case kVOKRegisterTag:
    case kVOKRegisterAction:
      return Register(call, selector, a1, a2, a5);
    case kVOKGetTagName:
      if (call->kind != CallKind::kTag) return kVOKHostRefused;
      return Reply(a1, a2, call->name);
    case kVOKGetActionName:
      if (call->kind != CallKind::kAction) return kVOKHostRefused;
      return Reply(a1, a2, call->name);
    case kVOKGetTagParameter: {
      // The attributes exist only for a tag call, so an action or preferences call is refused
      // before its arguments are looked at.
      if (call->kind != CallKind::kTag || call->tag == nullptr) return kVOKHostRefused;
      std::string_view name;
      if (!TextIn(a1, a2, &name)) return kVOKHostBadArgument;
      std::optional<std::string> value = TagParameter(*call->tag, name, call->request);
      if (!value) return kVOKHostNotFound;
      return Reply(a3, a4, ToModule(call->charset, *value));
    }
    case kVOKGetPostArgument:
    case kVOKGetFormArgument:
    case kVOKGetArgumentAt:
      return GetArgument(call, selector, a1, a2, a3, a4, a5);
    case kVOKGetCgiVariable: {
      if (!ServesRequest(*call) || call->request == nullptr) return kVOKHostRefused;
      std::string_view name;
      if (!TextIn(a1, a2, &name)) return kVOKHostBadArgument;
      std::optional<std::string> value = call->request->Cgi(name);
      if (!value) return kVOKHostNotFound;
      return Reply(a3, a4, ToModule(call->charset, *value));
    }
    case kVOKSetResponseStatus: {
      if (call->kind != CallKind::kTag && call->kind != CallKind::kAction) return kVOKHostRefused;
      if (a1 == 0 || a2 == 0) return kVOKHostBadArgument;
      const char* text = reinterpret_cast<const char*>(a1);
      // At most 16 bytes are examined, however large a capacity the cell claims, and fewer if a
      // terminator comes first.
      size_t length = strnlen(text, std::min<uint32_t>(cells::ReadU32(a2), 16));
      int status = 0;
      if (!ParseStatusCode(std::string_view(text, length), &status)) return kVOKHostBadArgument;
      // Stored only after the text has parsed, so a bad status leaves an earlier one in place; of
      // several good ones the last wins.
      call->status = status;
      return kVOKOk;
    }
    case kVOKRedirectTo: {
      if (call->kind != CallKind::kTag && call->kind != CallKind::kAction) return kVOKHostRefused;
      std::string_view url;
      if (!TextIn(a1, a2, &url) || url.empty()) return kVOKHostBadArgument;
      // A line break would let page data add response headers.
      if (url.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
        return kVOKHostRefused;
      }
      // A later redirect replaces an earlier one. The text is copied because the module owns the
      // buffer behind the view.
      call->redirect = std::string(url);
      return kVOKOk;
    }
    case kVOKGetFileFolder:
      if (call->files_folder.empty()) return kVOKHostNotFound;
      return Reply(a1, a2, ToModule(call->charset, call->files_folder));
    case kVOKGetPreference:
    case kVOKSavePreference:
    case kVOKRemovePreference:
      return Preference(call, selector, a1, a2, a3, a4);
    default:
      return kVOKHostUnknownSelector;
  }
}

}  // namespace

// The module's code calls these through C frames, so nothing may be thrown
// through them: a failure inside the host (out of memory while copying a
// reply, say) becomes a result code.
VOKCode VOKAPI ServicesCallback(VOKWord cookie, VOKWord selector, VOKWord a1, VOKWord a2,
                                VOKWord a3, VOKWord a4, VOKWord a5) {
  auto* call = reinterpret_cast<CallContext*>(cookie);
  // The cookie must be the one from the module's current context; zero is the only wrong value
  // that can be recognised here.
  if (call == nullptr) return kVOKHostBadArgument;
  try {
    return Serve(call, selector, a1, a2, a3, a4, a5);
  } catch (...) {
    return kVOKHostInternalError;
  }
}

namespace {

// DatabaseCallback for a call without a session yet: makes it first, when
// the call may have one. Kept apart so that the callback's common path stays
// a plain jump to the session.
[[gnu::noinline]] VOKCode OpenSessionAndCall(CallContext* call, VOKWord selector, VOKWord a1,
                                             VOKWord a2, VOKWord a3, VOKWord a4, VOKWord a5,
                                             VOKWord a6) {
  if (call == nullptr || !call->open_session) return kVOKHostNoConnection;
  try {
    // Storing the session in the context sends later callbacks of this call straight to it. If
    // opening throws, the pointer stays null and the next database callback tries again.
    call->session = call->open_session();
  } catch (...) {
    return kVOKHostInternalError;
  }
  return call->session->Call(selector, a1, a2, a3, a4, a5, a6);
}

}  // namespace

VOKCode VOKAPI DatabaseCallback(VOKWord cookie, VOKWord selector, VOKWord a1, VOKWord a2,
                                VOKWord a3, VOKWord a4, VOKWord a5, VOKWord a6) {
  auto* call = reinterpret_cast<CallContext*>(cookie);
  // A session supplied beforehand takes precedence, and open_session is then not run at all.
  if (call != nullptr && call->session != nullptr) {
    return call->session->Call(selector, a1, a2, a3, a4, a5, a6);
  }
  return OpenSessionAndCall(call, selector, a1, a2, a3, a4, a5, a6);
}

}  // namespace vokhost
