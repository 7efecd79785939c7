// VOKHttpHeader: the fields of an HTTP/1.0 response and the header text
// they make.
#ifndef QUORVANE_MODULE_HTTP_HTTP_HEADER_H_
#define QUORVANE_MODULE_HTTP_HTTP_HEADER_H_

#include <cstdint>

#include "foundation/arrays.h"
#include "foundation/object.h"
#include "foundation/vok_string.h"

class VOKHttpHeader : public VOKObject {
 public:
  // Every field at its default, as after Reset.
  VOKHttpHeader();
  VOKHttpHeader(const VOKHttpHeader&) = delete;
  VOKHttpHeader& operator=(const VOKHttpHeader&) = delete;
  ~VOKHttpHeader() override;

  // Clears every field and both extra-header lists; the status becomes
  // "200 OK" and the content type "text/html".
  void Reset();

  // For 200, 401 and 404 the status text is the code, a blank and the reason,
  // or the standard word ("OK", "Unauthorized", "Not Found") when reason is
  // null; an empty reason leaves the code alone. Any other code gives the
  // code alone ("302"), whatever the reason.
  void SetStatus(std::uint16_t code, const VOKString* reason = nullptr);

  void SetContentType(const VOKString& type) { contentType = type; }

  // The header text for a body of contentLength bytes, one "Name: value"
  // line each, ending with the trailer and CR LF (a blank line when the
  // trailer is empty). The Date line shows the current local time, and so
  // does Last-Modified when it was empty (it is set). CR and LF are removed
  // from every field value but the trailer, so that no value can start a
  // line of its own; the trailer is written as it is.
  VOKString BuildHeader(std::int32_t contentLength);

  // The fields, set directly by the caller.
  VOKString server;      // "unknown" is written when empty
  VOKString statusText;  // the text after "HTTP/1.0 "
  VOKString location;    // written as a URI and a Location line when set
  VOKString contentType;
  VOKString contentEncoding;         // written only when set
  VOKString lastModified;            // set to the build time when empty
  VOKString expires;                 // written only when set
  VOKStringArray extraHeaderNames;   // name i goes with value i;
  VOKStringArray extraHeaderValues;  // a line whose value is empty is left out
  VOKString trailer;                 // written after all header lines
};

#endif  // QUORVANE_MODULE_HTTP_HTTP_HEADER_H_
