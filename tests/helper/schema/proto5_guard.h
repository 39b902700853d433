// Sets the process-wide protocol-5 flag for one scope and restores it.
#ifndef ZV_TESTS_HELPER_SCHEMA_PROTO5_GUARD_H_
#define ZV_TESTS_HELPER_SCHEMA_PROTO5_GUARD_H_

#include "helper/schema/proto5.h"

namespace zv::schema::testing {

class Proto5Guard {
 public:
  explicit Proto5Guard(bool on) : was_(IsProto5()) { SetProto5ForTesting(on); }
  ~Proto5Guard() { SetProto5ForTesting(was_); }
  Proto5Guard(const Proto5Guard&) = delete;
  Proto5Guard& operator=(const Proto5Guard&) = delete;

 private:
  bool was_;
};

}  // namespace zv::schema::testing

#endif  // ZV_TESTS_HELPER_SCHEMA_PROTO5_GUARD_H_
