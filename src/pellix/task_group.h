// TaskGroup: threads started on behalf of one owner and joined by it.
//
// The legacy transport starts short tasks per stream and per call (broker
// time-outs, dispensed objects, output copies); each belongs to the
// connection that started it, so that ending a connection ends and joins
// all of its work instead of leaving detached threads behind. Finished
// tasks are reaped whenever a new one starts, so a long connection does not
// collect dead thread objects.
#ifndef ZV_PELLIX_TASK_GROUP_H_
#define ZV_PELLIX_TASK_GROUP_H_

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace zv::pellix {

class TaskGroup {
 public:
  TaskGroup() = default;
  ~TaskGroup() { JoinAll(); }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Runs `fn` in a new thread of this group.
  void Spawn(std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(mu_);
    ReapLocked();
    auto done = std::make_shared<std::atomic<bool>>(false);
    tasks_.push_back(Task{std::thread([fn = std::move(fn), done] {
                            fn();
                            done->store(true);
                          }),
                          done});
  }

  // Joins every task, including those started while joining. Must not be
  // called from one of the group's own tasks.
  void JoinAll() {
    for (;;) {
      std::list<Task> tasks;
      {
        std::lock_guard<std::mutex> lock(mu_);
        tasks.swap(tasks_);
      }
      if (tasks.empty()) return;
      for (Task& t : tasks) t.thread.join();
    }
  }

 private:
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void ReapLocked() {
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = tasks_.erase(it);
      } else {
        ++it;
      }
    }
  }

  std::mutex mu_;  // guards tasks_
  std::list<Task> tasks_;
};

}  // namespace zv::pellix

#endif  // ZV_PELLIX_TASK_GROUP_H_
