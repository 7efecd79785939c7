// Sentences of the result codes.
#include "modules/result_codes.h"

#include <cctype>

namespace vokhost {

// Result codes are put into words here. A switch maps each code to a fixed sentence, and the log
// form joins that sentence to the code's own spelling. The spelling reads the code as four bytes
// from the highest down, so 0x5647656E comes out as "VGen". Nothing is stored between calls, and
// every code gets an answer, known or not.
std::string CodeText(VOKCode code) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    char c = static_cast<char>((code >> shift) & 0xFF);
    // One unprintable byte drops the letters gathered so far, so the result is either exactly four
    // characters or a decimal number: code 0 fails at its first byte and gives "0". The cast
    // matters because isprint is undefined for negative values, which a byte above 0x7F would be
    // where char is signed.
    if (!std::isprint(static_cast<unsigned char>(c))) return std::to_string(code);
    text.push_back(c);
  }
  return text;
}

// The views point at string literals, so they stay valid for the whole run and callers need not
// copy them.
std::string_view ResultSentence(VOKCode code) {
  switch (code) {
    case kVOKOk:
      return "The request was completed.";
    case kVOKResultUnknownRequest:
      return "The module does not handle this kind of request.";
    case kVOKResultInitializeFailed:
      return "The module could not start.";
    case kVOKResultGeneral:
      return "The module could not complete the request.";
    case kVOKResultInvalidMode:
      return "The tag's mode is not one the module knows.";
    case kVOKResultInvalid:
      return "A value given to the module is not valid.";
    case kVOKResultMissingParameter:
      return "The tag is missing a parameter it needs.";
    case kVOKResultNotFound:
      return "What the request names was not found.";
    case kVOKResultInternalError:
      return "The module met an internal error.";
    case kVOKBufferTooSmall:
      return "An answer did not fit the room the module gave for it.";
    case kVOKBeginningOfSelection:
      return "There is no record before the first one found.";
    case kVOKEndOfSelection:
      return "There is no record after the last one found.";
    case kVOKNotUnique:
      return "A record with the same value exists already.";
    case kVOKHostUnknownSelector:
      return "The module asked the server for a service it does not offer.";
    case kVOKHostBadArgument:
      return "The module sent the server a request it could not read (a value was missing or "
             "malformed): a fault of the module, not of the page or of what was typed.";
    case kVOKHostNotFound:
      return "No such name, file or record exists.";
    case kVOKHostRefused:
      return "The server refused what the module asked for.";
    case kVOKHostNoConnection:
      return "The module used the database without connecting to it.";
    case kVOKHostBadHandle:
      return "The module used a database it had not opened.";
    case kVOKHostNoCurrent:
      return "There is no current record to work on.";
    case kVOKHostSyntax:
      return "The search criteria could not be understood.";
    case kVOKHostTypeMismatch:
      return "A value does not fit its field.";
    case kVOKHostTooLong:
      return "A text is longer than its field allows.";
    case kVOKHostPathRefused:
      return "The file name leads outside the files folder.";
    case kVOKHostIoError:
      return "The file could not be read or written (is the name right?).";
    case kVOKHostStorageError:
      return "The database could not save the change.";
    case kVOKHostBusy:
      return "The database was too busy; please try again in a moment.";
    case kVOKHostInternalError:
      return "The server failed inside while answering the module.";
    // A module returns whatever number it likes, so this case must stay.
    default:
      return "The module answered with a code the server does not know.";
  }
}

std::string ResultForLog(VOKCode code) {
  // The view is copied into a string first because the + that follows needs a std::string on its
  // left.
  return std::string(ResultSentence(code)) + " (" + CodeText(code) + ")";
}

}  // namespace vokhost
