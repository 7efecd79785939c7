// The host's version, shown by --version and in SERVER_SOFTWARE.
#ifndef VOKHOST_UTIL_VERSION_H_
#define VOKHOST_UTIL_VERSION_H_

namespace vokhost {

inline constexpr const char kVokhostVersion[] = "1.0.0";

}  // namespace vokhost

#endif  // VOKHOST_UTIL_VERSION_H_
