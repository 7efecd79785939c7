// Tests of the result codes' sentences.
#include "modules/result_codes.h"

#include <gtest/gtest.h>

#include <set>

namespace vokhost {
namespace {

// Walks a list of codes and checks that each has a sentence that is not the fallback, is shared
// with no other listed code and ends in a full stop. It then checks the log form for a code of
// four letters and for a plain number.
TEST(ResultCodesTest, EveryKnownCodeHasASentenceOfItsOwn) {
  // The list is kept by hand, so a new code is tested only once it is added here; kVOKOk is not in
  // it.
  const VOKCode codes[] = {kVOKResultUnknownRequest, kVOKResultInitializeFailed,
                           kVOKResultGeneral,        kVOKResultInvalidMode,
                           kVOKResultInvalid,        kVOKResultMissingParameter,
                           kVOKResultNotFound,       kVOKResultInternalError,
                           kVOKBufferTooSmall,       kVOKBeginningOfSelection,
                           kVOKEndOfSelection,       kVOKNotUnique,
                           kVOKHostUnknownSelector,  kVOKHostBadArgument,
                           kVOKHostNotFound,         kVOKHostRefused,
                           kVOKHostNoConnection,     kVOKHostBadHandle,
                           kVOKHostNoCurrent,        kVOKHostSyntax,
                           kVOKHostTypeMismatch,     kVOKHostTooLong,
                           kVOKHostPathRefused,      kVOKHostIoError,
                           kVOKHostStorageError,     kVOKHostBusy,
                           kVOKHostInternalError};
  // Fetches the fallback through a code with no case, so its wording is not repeated here.
  std::string_view unknown = ResultSentence(VOK_CODE('Z', 'z', 'z', 'z'));
  std::set<std::string_view> seen;
  for (VOKCode code : codes) {
    std::string_view sentence = ResultSentence(code);
    EXPECT_NE(sentence, unknown) << CodeText(code);
    // insert reports false in second when the sentence was already seen, which exposes a
    // duplicate.
    EXPECT_TRUE(seen.insert(sentence).second) << CodeText(code);
    EXPECT_EQ(sentence.back(), '.') << CodeText(code);
  }
  EXPECT_EQ(ResultForLog(kVOKNotUnique), "A record with the same value exists already. (VUnq)");
  EXPECT_EQ(ResultForLog(7), std::string(unknown) + " (7)");
}

}  // namespace
}  // namespace vokhost
