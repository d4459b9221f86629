// The window's test program: the application object first, offscreen unless told otherwise.
#include <gtest/gtest.h>

#include <QtGlobal>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "ui/application.h"

namespace {

// Qt paints large fills on its global thread pool, which the application object drains as it
// goes. The pool's threads are detached, and each drops its last hold on its own thread data only
// as it exits, after the pool has let it go; a program that ended before then would show that
// data to the leak checker as lost. So the program ends only once no pooled thread is left.
bool AnyPooledThreadLeft() {
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == "Thread (pooled)") return true;
  }
  return false;
}

// A pooled thread of some other, idle pool would stay until it expires; the program does not
// wait for that longer than the bound, since such a thread still holds its data.
void AwaitPooledThreadsExit() {
  constexpr auto kPoll = std::chrono::milliseconds(1);
  constexpr int kMostPolls = 5000;
  for (int polls = 0; polls < kMostPolls && AnyPooledThreadLeft(); ++polls)
    std::this_thread::sleep_for(kPoll);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int result = 0;
  {
    ui::Application application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    result = RUN_ALL_TESTS();
  }
  AwaitPooledThreadsExit();
  return result;
}
