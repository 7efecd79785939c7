// Argument shapes and the grow-and-retry rule of the host protocol.
#include "core/host_bridge.h"

#include <algorithm>
#include <cstring>
#include <utility>

// Turns texts and reply buffers into word arguments and sends them through the context's two
// callbacks. A reply operation makes a HostReply, runs its call through Retry and reads the text
// only on kVOKOk. Cells and buffers are passed by address, so the objects behind them must live
// until the callback returns.
HostTextIn::HostTextIn(const VOKString& text, Shape shape)
    : bytes_(text.Text()), count_(text.Length() + 1) {
  if (shape == kWithoutNul) {
    count_ = text.Length();
  } else if (shape == kCopy) {
    std::uint8_t* copy = copy_.SetSize(text.Length() + 1, 0);
    std::memcpy(copy, text.Text(), text.Length());
    copy[text.Length()] = 0;
    bytes_ = reinterpret_cast<const char*>(copy);
  }
}

HostReply::HostReply(std::uint32_t capacity) { Reset(capacity); }

void HostReply::Reset(std::uint32_t capacity) {
  // A block of at least one byte, so the host is never handed a null buffer.
  VOKBuffer fresh(std::max<std::uint32_t>(capacity, 1), 0);
  buffer_ = std::move(fresh);
  capacity_ = capacity;
  // The cell keeps the real capacity: for 0 the block has one byte, but the host is still told 0.
  cell_ = capacity;
}

// After a failed call the cell may hold a wanted size above the capacity, so the smaller value
// bounds the read.
VOKString HostReply::Text() const { return VOKString(buffer_.Data(), std::min(cell_, capacity_)); }

VOKCode CallServices(VOKContext* context, VOKCode selector, VOKWord a1, VOKWord a2, VOKWord a3,
                     VOKWord a4, VOKWord a5) {
  return context->callback(context->cookie, selector, a1, a2, a3, a4, a5);
}

VOKCode CallDatabase(VOKContext* context, VOKCode selector, VOKWord a1, VOKWord a2, VOKWord a3,
                     VOKWord a4, VOKWord a5, VOKWord a6) {
  return context->databaseCallback(context->cookie, selector, a1, a2, a3, a4, a5, a6);
}

bool GetReplyText(VOKContext* context, VOKCode selector, std::uint32_t capacity, VOKString& text) {
  HostReply reply(capacity);
  VOKCode result = HostReply::Retry(
      [&] { return CallServices(context, selector, reply.buffer(), reply.cell()); }, reply);
  // On failure text keeps what the caller put in it, which is how the name getters below come to
  // return "".
  if (result != kVOKOk) return false;
  text = reply.Text();
  return true;
}

VOKString GetTagName(VOKContext* context) {
  VOKString name;
  GetReplyText(context, kVOKGetTagName, 32, name);
  return name;
}

VOKString GetActionName(VOKContext* context) {
  VOKString name;
  GetReplyText(context, kVOKGetActionName, 64, name);
  return name;
}

VOKCode OpenDatabaseConnection(VOKContext* context, const VOKString& dataSource,
                               const VOKString& username, const VOKString& password) {
  if (dataSource.IsEmpty() || username.IsEmpty() || password.IsEmpty()) {
    return CallDatabase(context, kVOKDbOpenConnection);
  }
  VOKString joined = dataSource;
  joined += ',';
  joined += username;
  joined += ',';
  joined += password;
  // Points into joined, which therefore has to stay unchanged until the call returns.
  HostTextIn text(joined, HostTextIn::kOwnStorage);
  return CallDatabase(context, kVOKDbOpenConnection, 0, text.text(), text.count());
}

VOKCode CloseDatabaseConnection(VOKContext* context) {
  return CallDatabase(context, kVOKDbCloseConnection);
}
