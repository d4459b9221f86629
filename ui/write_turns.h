// Whose turn it is to write each file: the window's writes of one file go one at a time, while
// writes of other files go on. A write left to end on its own may still be rewriting its file in
// place, which a later write of that file must not do at the same time; one stuck in the kernel
// holds up only the writes of its own file, and those can still be cancelled while they wait.
#pragma once

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

#include "poly/progress.h"

namespace ui {

class WriteTurns {
 public:
  // The turn of one file, held for the life of the object.
  class Turn {
   public:
    // Waits until no other write holds path, asking progress (when not null) about every 50 ms
    // meanwhile, with a share of 0; throws poly::Cancelled when it says stop, holding nothing.
    Turn(WriteTurns& turns, std::string path, poly::Progress* progress);
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn();

   private:
    WriteTurns& turns_;
    std::string path_;
  };

  // True while a write holds path.
  bool Held(const std::string& path);

 private:
  std::mutex mutex_;
  std::condition_variable left_;
  std::set<std::string> held_;
};

}  // namespace ui
