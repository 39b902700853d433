/*
 * Builds each fixed multiplexer error afresh on every call and compares errors by content. Most go
 * through Fixed and differ by text alone; the rest carry a kind of their own. The texts are
 * therefore part of each error's identity, not just wording for people.
 */
#include "braidel/errors.h"

namespace zv::braidel {
namespace {

Status Fixed(const char* text) { return Status::Error(text); }

}  // namespace

Status ErrInvalidVersion() { return Fixed("invalid protocol version"); }
Status ErrInvalidMsgType() { return Fixed("invalid msg type"); }
Status ErrSessionShutdown() {
  return Status::OfKind(Status::Kind::kSessionShutdown, "session shutdown");
}
Status ErrStreamsExhausted() { return Fixed("streams exhausted"); }
Status ErrDuplicateStream() { return Fixed("duplicate stream initiated"); }
Status ErrRecvWindowExceeded() { return Fixed("recv window exceeded"); }
// Shares kTimeout with ErrConnectionWriteTimeout, so telling the two apart needs the text as well
// as the kind.
Status ErrTimeout() {
  return Status::OfKind(Status::Kind::kTimeout, "i/o deadline reached");
}
Status ErrStreamClosed() { return Fixed("stream closed"); }
Status ErrUnexpectedFlag() { return Fixed("unexpected flag"); }
Status ErrRemoteGoAway() {
  return Fixed("remote end is not accepting connections");
}
Status ErrConnectionReset() { return Fixed("connection reset"); }
Status ErrConnectionWriteTimeout() {
  return Status::OfKind(Status::Kind::kTimeout, "connection write timeout");
}
// A plain kError despite its name: a test for kTimeout does not match it.
Status ErrKeepAliveTimeout() { return Fixed("keepalive timeout"); }
Status ErrGoAwayProtoErr() { return Fixed("braidel protocol error"); }
Status ErrGoAwayInternalErr() { return Fixed("remote braidel internal error"); }
Status ErrGoAwayUnexpected() { return Fixed("unexpected go away received"); }
Status ErrEndOfStream() {
  return Status::OfKind(Status::Kind::kEndOfStream, "EOF");
}

// A path is not compared. An error that went through Annotate no longer matches, because its
// message has gained a prefix.
bool SameError(const Status& got, const Status& want) {
  return got.kind() == want.kind() && got.message() == want.message();
}

}  // namespace zv::braidel
