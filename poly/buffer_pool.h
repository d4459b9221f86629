// Scratch buffers lent to parallel tasks, one task at a time each. A per-thread buffer is not
// enough where a task makes a nested parallel call: while its thread waits there, the parallel
// library may hand it another task, which would then find the same buffer in the middle of its
// use. A lease is the task's own until it ends, whatever its thread does meanwhile.
#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace poly {

template <class Buffer>
class BufferPool {
 public:
  // One buffer, the holder's alone until the lease ends; then it goes back to the pool, keeping
  // its storage for the next task.
  class Lease {
   public:
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { pool_.Return(std::move(buffer_)); }
    Buffer& operator*() const noexcept { return *buffer_; }
    Buffer* operator->() const noexcept { return buffer_.get(); }

   private:
    friend class BufferPool;
    Lease(BufferPool& pool, std::unique_ptr<Buffer> buffer) noexcept
        : pool_(pool), buffer_(std::move(buffer)) {}
    BufferPool& pool_;
    std::unique_ptr<Buffer> buffer_;
  };

  BufferPool() = default;
  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;

  // A buffer no other lease holds: one given back earlier, else a new one.
  Lease Take() {
    {
      const std::lock_guard<std::mutex> lock(lock_);
      if (!free_.empty()) {
        std::unique_ptr<Buffer> buffer = std::move(free_.back());
        free_.pop_back();
        return Lease(*this, std::move(buffer));
      }
    }
    return Lease(*this, std::make_unique<Buffer>());
  }

  // Frees the buffers given back; those still lent go back as their leases end.
  void Clear() noexcept {
    std::vector<std::unique_ptr<Buffer>> freed;
    const std::lock_guard<std::mutex> lock(lock_);
    freed.swap(free_);
  }

 private:
  void Return(std::unique_ptr<Buffer> buffer) noexcept {
    const std::lock_guard<std::mutex> lock(lock_);
    try {
      free_.push_back(std::move(buffer));
    } catch (...) {
      // No room to keep it: the buffer is freed instead, and the next task makes a new one.
    }
  }

  std::mutex lock_;
  std::vector<std::unique_ptr<Buffer>> free_;
};

}  // namespace poly
