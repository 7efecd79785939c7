// Page services: the operations through which tags talk to the page and the request (page
// output, the host's log and error report, tag parameters, posted and form arguments, CGI
// variables, the HTTP status and redirect, the file folder). Each is a thin layer over one host
// operation; a host failure shows only in the result (false, the default, "" or unchanged outs).
#ifndef QUORVANE_CORE_PAGE_SERVICES_H_
#define QUORVANE_CORE_PAGE_SERVICES_H_

#include <cstdint>

#include "foundation/hashed_name.h"
#include "foundation/vok_string.h"
#include "vok_interface.h"

// Writes text to the page. An empty text returns true without calling the host. Called only by
// the entry point, once per request.
bool WritePageText(VOKContext* context, const VOKString& text);
// Writes one line to the host's log; true iff the host accepted it.
bool WriteLogText(VOKContext* context, const VOKString& text);
// Reports an error to the host with a title and an advice text (both HTML); the module adds
// nothing to the page for it. True iff the host accepted it.
bool ReportError(VOKContext* context, const VOKString& title, const VOKString& advice);

// Tag parameters, looked up by the name's text. Each returns true iff the host supplied the
// parameter; otherwise the out value is the default.
//   keyword: a hashed name built, with lower-casing, from the reply;
//   text: the reply;
//   numbers: the reply read as a decimal integer (white space at both ends ignored, one sign,
//   commas skipped, reading stops at the first other byte, no digits give 0); the unsigned form
//   holds the same 32 bits, so "-1" reads as 0xFFFFFFFF.
bool GetTagParameter(VOKContext* context, const VOKHashedName& name, VOKHashedName& value,
                     const VOKHashedName& defaultValue);
bool GetTagParameter(VOKContext* context, const VOKHashedName& name, VOKString& value,
                     const VOKString& defaultValue);
bool GetTagParameter(VOKContext* context, const VOKHashedName& name, std::uint32_t& value,
                     std::uint32_t defaultValue);
bool GetTagParameter(VOKContext* context, const VOKHashedName& name, std::int32_t& value,
                     std::int32_t defaultValue);

// Required tag parameters: as GetTagParameter with the empty name, "" or 0 as default. When the
// parameter is absent, reports it missing with ReportError (title "An &lt;T&gt; tag was found but
// it is missing its &quot;P&quot; parameter.", advice "Check the &lt;T&gt; tag to see if the
// &quot;P&quot; parameter is missing or misspelled.", T the tag name as the host reports it, P
// the parameter's name) and returns false.
bool RequireTagParameter(VOKContext* context, const VOKHashedName& name, VOKHashedName& value);
bool RequireTagParameter(VOKContext* context, const VOKHashedName& name, VOKString& value);
bool RequireTagParameter(VOKContext* context, const VOKHashedName& name, std::uint32_t& value);

// Arguments of the request, found by exact name; index 0 is the first occurrence of the name,
// 1 the second and so on. True and the reply in value on success, else value = defaultValue.
bool GetPostArgument(VOKContext* context, const VOKString& name, std::uint32_t index,
                     VOKString& value, const VOKString& defaultValue);
bool GetFormArgument(VOKContext* context, const VOKString& name, std::uint32_t index,
                     VOKString& value, const VOKString& defaultValue);
// The argument at a position of the request's list; on failure name and value are unchanged.
bool GetArgumentAt(VOKContext* context, std::uint32_t index, VOKString& name, VOKString& value);
// A CGI variable of the request, or "" when the host has none.
VOKString GetCgiVariable(VOKContext* context, const VOKString& name);

// Sets the HTTP status: 200, 302, 401 and 404 are sent as such, any other code as 200.
bool SetResponseStatus(VOKContext* context, std::uint16_t status, const VOKString& message);
// Redirects the browser to url.
bool RedirectTo(VOKContext* context, const VOKString& url);

// The folder for file export and import as the host reports it (file names are appended to it
// directly), or "" on failure.
VOKString GetFileFolder(VOKContext* context);

#endif  // QUORVANE_CORE_PAGE_SERVICES_H_
