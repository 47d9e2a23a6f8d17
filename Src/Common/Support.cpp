#include "Common/Support.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <future>
#include <mutex>

namespace pivora {

void CutHead(std::string& text, const std::string& delimiter, bool remove, std::string& head) {
  const auto pos = delimiter.empty() ? std::string::npos : text.find(delimiter);
  if (pos == std::string::npos) {
    head = text;
    if (remove) text.clear();
    return;
  }
  head = text.substr(0, pos);
  if (remove) text.erase(0, pos + delimiter.size());
}

std::string IncludeTrailingPathDelimiter(const std::string& path) {
  if (!path.empty() && path.back() == '/') return path;
  return path + "/";
}

std::string ExtractFilePath(const std::string& fileName) {
  const auto pos = fileName.rfind('/');
  return pos == std::string::npos ? std::string() : fileName.substr(0, pos + 1);
}

std::string ExtractFileName(const std::string& fileName) {
  const auto pos = fileName.rfind('/');
  return pos == std::string::npos ? fileName : fileName.substr(pos + 1);
}

std::string ExtractFileBaseName(const std::string& fileName) {
  std::string name = ExtractFileName(fileName);
  const auto dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

std::string ChangeFileExt(const std::string& fileName, const std::string& ext) {
  const auto slash = fileName.rfind('/');
  const auto dot = fileName.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1))
    return fileName.substr(0, dot) + ext;
  return fileName + ext;
}

bool FileExists(const std::string& fileName) {
  struct stat st {};
  return !fileName.empty() && stat(fileName.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& dir) {
  struct stat st {};
  return !dir.empty() && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t FileSizeByName(const std::string& fileName) {
  struct stat st {};
  if (fileName.empty() || stat(fileName.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
  return int64_t(st.st_size);
}

std::string AppFolder() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "./";
  return ExtractFilePath(std::string(buf, size_t(n)));
}

namespace {

bool IsAbsolute(const std::string& dir) { return !dir.empty() && dir[0] == '/'; }

// pivora/ below the user's data directory: $XDG_DATA_HOME, by default
// $HOME/.local/share.
std::vector<std::string> UserDataFolders() {
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  if (dataHome && IsAbsolute(dataHome)) return {IncludeTrailingPathDelimiter(dataHome) + "pivora/"};
  const char* home = std::getenv("HOME");
  if (home && IsAbsolute(home)) return {IncludeTrailingPathDelimiter(home) + ".local/share/pivora/"};
  return {};
}

// pivora/ below each entry of $XDG_DATA_DIRS, by default /usr/local/share
// and /usr/share.
std::vector<std::string> SystemDataFolders() {
  const char* value = std::getenv("XDG_DATA_DIRS");
  std::string list = value && *value ? value : "/usr/local/share/:/usr/share/";
  std::vector<std::string> folders;
  while (!list.empty()) {
    std::string dir;
    CutHead(list, ":", true, dir);
    if (IsAbsolute(dir)) folders.push_back(IncludeTrailingPathDelimiter(dir) + "pivora/");
  }
  return folders;
}

}  // namespace

std::vector<std::string> DataFolders() {
  const std::string app = AppFolder();
  std::vector<std::string> folders{
      app + "Data/",
      std::filesystem::path(app + "../share/pivora/").lexically_normal().string()};
  for (const auto& list : {UserDataFolders(), SystemDataFolders()})
    folders.insert(folders.end(), list.begin(), list.end());
  return folders;
}

std::string CacheFolder() {
  std::string folder;
  const char* cacheHome = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  if (cacheHome && IsAbsolute(cacheHome))
    folder = IncludeTrailingPathDelimiter(cacheHome) + "pivora/";
  else if (home && IsAbsolute(home))
    folder = IncludeTrailingPathDelimiter(home) + ".cache/pivora/";
  else
    return "";
  std::error_code ec;
  const bool made = std::filesystem::create_directories(folder, ec);
  if (!DirectoryExists(folder)) return "";
  // Only a folder made here is narrowed: an existing one keeps its modes.
  if (made) chmod(folder.c_str(), 0700);
  return folder;
}

std::string DataFile(const std::string& name) {
  const auto folders = DataFolders();
  for (const auto& folder : folders)
    if (FileExists(folder + name)) return folder + name;
  std::string searched;
  for (const auto& folder : folders) searched += "\n  " + folder;
  std::fprintf(stderr, "Data file %s not found in:%s\n", name.c_str(), searched.c_str());
  return {};
}

bool IsMainThread() {
  auto* app = QCoreApplication::instance();
  return !app || QThread::currentThread() == app->thread();
}

namespace {

// Calls waiting for the main thread, in the order they were asked for.
// They cross in this queue under its own lock rather than inside the posted
// event: Qt's event queue hands events over with locks a thread checker
// does not see, and the posted function itself captures nothing.
struct TMainThreadCall {
  const std::function<void()>* Fn = nullptr;
  std::promise<void>* Done = nullptr;
};
std::mutex GMainThreadCallsLock;
std::deque<TMainThreadCall> GMainThreadCalls;

void RunNextMainThreadCall() {
  TMainThreadCall call;
  {
    std::lock_guard<std::mutex> lock(GMainThreadCallsLock);
    if (GMainThreadCalls.empty()) return;
    call = GMainThreadCalls.front();
    GMainThreadCalls.pop_front();
  }
  try {
    (*call.Fn)();
    call.Done->set_value();
  } catch (...) {
    call.Done->set_exception(std::current_exception());
  }
}

}  // namespace

void RunOnMainThread(const std::function<void()>& fn) {
  if (IsMainThread()) {
    fn();
    return;
  }
  // A promise rather than a blocking queued call: the wait is then visible to
  // thread checkers, and an exception of fn reaches the caller.
  std::promise<void> done;
  {
    // Posted under the lock, so that what Qt allocates for the event is
    // also ordered before the main thread takes the call.
    std::lock_guard<std::mutex> lock(GMainThreadCallsLock);
    GMainThreadCalls.push_back({&fn, &done});
    // One event per call; each runs the oldest waiting call.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { RunNextMainThreadCall(); }, Qt::QueuedConnection);
  }
  done.get_future().get();
}

void PumpMessages() {
  if (QCoreApplication::instance() && IsMainThread()) QCoreApplication::processEvents();
}

void ServeMainThreadCalls() {
  if (QCoreApplication::instance() && IsMainThread())
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace pivora
