// The result codes modules and the host exchange, in words: a sentence for
// the pages a visitor sees and, with the code after it, for the log.
#ifndef VOKHOST_MODULES_RESULT_CODES_H_
#define VOKHOST_MODULES_RESULT_CODES_H_

#include <string>
#include <string_view>

#include "vok_interface.h"

namespace vokhost {

// "VGen" for a four-character code of printable characters, else the number.
std::string CodeText(VOKCode code);

// One plain sentence saying what the code means, for every code of the
// interface and of the host; a code it does not know has a sentence too.
std::string_view ResultSentence(VOKCode code);

// The sentence followed by the code: "A record with the same value exists
// already. (VUnq)", as the log writes it.
std::string ResultForLog(VOKCode code);

}  // namespace vokhost

#endif  // VOKHOST_MODULES_RESULT_CODES_H_
