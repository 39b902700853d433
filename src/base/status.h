// Status and Result<T>: the project-wide way to report failure.
//
// Every operation that can fail returns a Status (or a Result<T>, which holds
// either a T or a failed Status). Nothing is thrown across a call boundary.
// A failed Status carries a message and, where the failure concerns a place
// inside a value, the DynPath of that place (a "path error"). The message
// never repeats the path: whoever renders the error for a user adds it.
//
// A few failures are recognised by kind rather than by text (end of stream,
// a closed multiplexer session, a time-out); see Status::Kind.
#ifndef ZV_BASE_STATUS_H_
#define ZV_BASE_STATUS_H_

#include <cassert>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/value_path.h"

namespace zv {

class [[nodiscard]] Status {
 public:
  enum class Kind {
    kOk,
    kError,            // an ordinary failure; the message says what
    kEndOfStream,      // the peer closed its side cleanly
    kSessionShutdown,  // the stream multiplexer session is closed
    kTimeout,          // a deadline passed
    kCancelled,        // the operation was stopped on request
  };

  // The success value.
  Status() = default;
  static Status Ok() { return Status(); }

  static Status Error(std::string message) {
    return Status(Kind::kError, std::move(message));
  }
  static Status OfKind(Kind kind, std::string message) {
    return Status(kind, std::move(message));
  }
  // A failure about the value at `path`.
  static Status PathError(DynPath path, std::string message) {
    return Status(Kind::kError, std::move(message), true, std::move(path));
  }

  bool ok() const { return rep_ == nullptr; }
  Kind kind() const { return rep_ ? rep_->kind : Kind::kOk; }
  bool Is(Kind k) const { return kind() == k; }

  // Empty for the success value.
  const std::string& message() const {
    static const std::string kEmpty;
    return rep_ ? rep_->message : kEmpty;
  }
  bool has_path() const { return rep_ && rep_->has_path; }
  const DynPath& path() const {
    static const DynPath kNoPath;
    return rep_ ? rep_->path : kNoPath;
  }

  // For a path error: the same error with `outer` prepended to its path.
  // Other errors and success come back unchanged.
  Status WithPathPrefix(const DynPath& outer) const {
    if (!has_path() || outer.empty()) return *this;
    return PathError(JoinPaths(outer, rep_->path), rep_->message);
  }

  // The same failure with `prefix` put before its message ("prefix: message").
  Status Annotate(const std::string& prefix) const {
    if (ok()) return *this;
    return Status(rep_->kind, prefix + ": " + rep_->message, rep_->has_path,
                  rep_->path);
  }

 private:
  struct Rep {
    Kind kind;
    std::string message;
    bool has_path = false;
    DynPath path;
  };

  Status(Kind kind, std::string message, bool has_path = false,
         DynPath path = {})
      : rep_(std::make_shared<const Rep>(
            Rep{kind, std::move(message), has_path, std::move(path)})) {}

  // Null for success; shared so that copies of a failure are cheap.
  std::shared_ptr<const Rep> rep_;

};

namespace internal {
// Ends the process, naming `status`: a Result's value was read when it held
// a failure, which is a programming error.
[[noreturn]] void DieWithoutValue(const Status& status);
}  // namespace internal

// Result<T> holds a T or a failed Status. Reading the value of a failed
// Result ends the process with the failure's message (as absl::StatusOr
// does), rather than reading an empty optional.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  Result(Status status) : status_(std::move(status)) {  // NOLINT
    assert(!status_.ok() && "a Result needs a value or a failure");
  }

  bool ok() const { return status_.ok(); }
  const Status& status() const { return status_; }

  // Only valid when ok(); otherwise the process ends (see above).
  const T& value() const& { return Checked(), *value_; }
  T& value() & { return Checked(), *value_; }
  T&& value() && { return Checked(), std::move(*value_); }
  const T& operator*() const& { return value(); }
  T& operator*() & { return value(); }
  const T* operator->() const { return &value(); }
  T* operator->() { return &value(); }

 private:
  void Checked() const {
    if (!value_.has_value()) internal::DieWithoutValue(status_);
  }

  Status status_;
  std::optional<T> value_;
};

// Renders several errors as one error list, as the host shows it:
//   "1 error occurred:\n\t* %s\n\n" for one entry, and
//   "%d errors occurred:\n\t%s\n\n" for several, entries "* %s" joined by "\n\t".
std::string ErrorListText(const std::vector<Status>& errors);

// Collects several errors into one Status whose message is ErrorListText.
// Success when `errors` is empty.
Status ErrorList(const std::vector<Status>& errors);

}  // namespace zv

// Returns early from the enclosing function when `expr` fails.
#define ZV_RETURN_IF_ERROR(expr)            \
  do {                                      \
    ::zv::Status zv_status_ = (expr);       \
    if (!zv_status_.ok()) return zv_status_; \
  } while (0)

#define ZV_CONCAT_INNER_(a, b) a##b
#define ZV_CONCAT_(a, b) ZV_CONCAT_INNER_(a, b)

// ZV_ASSIGN_OR_RETURN(auto x, ExprReturningResult());
#define ZV_ASSIGN_OR_RETURN(lhs, expr)                               \
  auto ZV_CONCAT_(zv_result_, __LINE__) = (expr);                    \
  if (!ZV_CONCAT_(zv_result_, __LINE__).ok())                        \
    return ZV_CONCAT_(zv_result_, __LINE__).status();                \
  lhs = std::move(ZV_CONCAT_(zv_result_, __LINE__)).value()

#endif  // ZV_BASE_STATUS_H_
