/*
 * Keeps the checkable entry for collecting whole threads in step with a one-line settings file,
 * and supplies the waits and random numbers that pace thread requests. The constructor builds the
 * action, a real sleep and a seeded random source. setSettingsFolder then reads the stored state
 * without writing it back. Each later toggle rewrites the file through keep.
 */
#include "app/thread_option.h"

#include <sys/stat.h>

#include <QAction>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "app/busy_wait.h"
#include "app/main_window.h"
#include "app/widget_text.h"
#include "runtime/codepage.h"

namespace vendrake {
namespace {

// Only this exact line turns the entry on. Any other content, or no file at all, leaves it off.
constexpr char kThreadsLine[] = "threads=1";

}  // namespace

ThreadOption::ThreadOption(MainWindow& window) : QObject(&window), action_(new QAction(&window)) {
  action_->setText(qStringFromText(gbk("同时采集楼中楼回复")));
  action_->setCheckable(true);
  action_->setChecked(false);
  connect(action_, &QAction::toggled, this, [this](bool on) { keep(on); });
  waiter_ = [](double seconds) {
    runWhilePainting(
        [seconds] { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); });
  };
  // The engine is seeded once and lives inside the mutable lambda, so successive calls continue
  // one sequence.
  random_ = [engine = std::mt19937_64(std::random_device()())]() mutable {
    return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
  };
}

bool ThreadOption::enabled() const { return action_->isChecked(); }

void ThreadOption::setSettingsFolder(std::string folder) {
  folder_ = std::move(folder);
  std::ifstream in(std::filesystem::path(folder_) / kSettingsFileName);
  bool on = false;
  for (std::string line; std::getline(in, line);) {
    if (line == kThreadsLine) on = true;
  }
  // Without the blocker, setChecked would fire toggled, and keep would rewrite the file that was
  // just read.
  const QSignalBlocker quiet(action_);
  action_->setChecked(on);
}

// Replaced whole through a temporary file: a crash leaves the old state or
// the new one.
void ThreadOption::keep(bool on) const {
  if (folder_.empty()) return;
  // The folder holds the stored login too: made only for the user, as the
  // login store makes it.
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(folder_).parent_path(), error);
  ::mkdir(folder_.c_str(), 0700);
  const std::filesystem::path file = std::filesystem::path(folder_) / kSettingsFileName;
  const std::filesystem::path temporary = file.string() + ".new";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << (on ? kThreadsLine : "threads=0") << '\n';
    out.flush();
    // A failed write returns before the rename, so the stored file keeps its old state.
    if (!out) return;
  }
  std::filesystem::rename(temporary, file, error);
}

}  // namespace vendrake
