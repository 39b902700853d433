// The multiplexer's fixed errors.
//
// Callers recognise these by identity: SameError(got, ErrStreamClosed()).
// Three of them also have a Status kind of their own, so that code above the
// multiplexer can test the kind alone: "session shutdown" is
// kSessionShutdown, the two time-outs are kTimeout, and end of stream is
// kEndOfStream. All others are kError with the fixed text.
#ifndef ZV_BRAIDEL_ERRORS_H_
#define ZV_BRAIDEL_ERRORS_H_

#include "base/status.h"

namespace zv::braidel {

Status ErrInvalidVersion();       // "invalid protocol version"
Status ErrInvalidMsgType();       // "invalid msg type"
Status ErrSessionShutdown();      // "session shutdown"
Status ErrStreamsExhausted();     // "streams exhausted"
Status ErrDuplicateStream();      // "duplicate stream initiated"
Status ErrRecvWindowExceeded();   // "recv window exceeded"
Status ErrTimeout();              // "i/o deadline reached"
Status ErrStreamClosed();         // "stream closed"
Status ErrUnexpectedFlag();       // "unexpected flag"
Status ErrRemoteGoAway();         // "remote end is not accepting connections"
Status ErrConnectionReset();      // "connection reset"
Status ErrConnectionWriteTimeout();  // "connection write timeout"
Status ErrKeepAliveTimeout();     // "keepalive timeout"
Status ErrGoAwayProtoErr();       // "braidel protocol error"
Status ErrGoAwayInternalErr();    // "remote braidel internal error"
Status ErrGoAwayUnexpected();     // "unexpected go away received"
Status ErrEndOfStream();          // end of stream, "EOF"

// True when `got` is the fixed error `want` (same kind and text).
bool SameError(const Status& got, const Status& want);

}  // namespace zv::braidel

#endif  // ZV_BRAIDEL_ERRORS_H_
