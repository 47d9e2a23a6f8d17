// Frame hooks: plug-in libraries that change decoded pictures in place during
// a conversion (interface for plug-in authors: PivoraFrameHook.h).
//
// Ownership and threads: each engine owns one THookList. Hooks are added
// while the engine's options are set (AddVideoHook / AddFrameHook, on the
// thread that configures the task), run on the thread that decodes the
// task's input (ProcessFrameHooks: the worker, or the decode stage of a
// split run) and released after the run (ReleaseFrameHooks, also done
// by the list's destructor). A list is used by one thread at a time. The
// process-wide table of loaded plug-in libraries is locked internally;
// libraries are loaded once per file name and stay loaded until exit.
//
// Failures are logged through the library log (no context, level 0) and
// returned as negative numbers; nothing here throws.
#pragma once

#define PIVORA_FRAME_HOOK_HOST
#include "Hooks/PivoraFrameHook.h"

#include <cstdint>
#include <string>
#include <vector>

struct AVFrame;

namespace pivora {

// One added hook. Args holds the node's own copy of the arguments (Args[0] is
// the plug-in file name); Argv points into it and ends with a null entry, so
// what Configure received stays valid while the node lives.
struct TFrameHookNode {
  TFrameHookNode* Next = nullptr;
  PivoraHookConfigureProc Configure = nullptr;  // optional
  PivoraHookProcessProc Process = nullptr;      // required
  PivoraHookReleaseProc Release = nullptr;      // optional
  void* Context = nullptr;  // set by Configure; null when it was not called
  std::vector<std::string> Args;
  std::vector<char*> Argv;
};

// Singly linked list with a dummy head; hooks are appended at the tail and
// run in the order they were added.
class THookList {
 public:
  THookList() = default;
  ~THookList();
  THookList(const THookList&) = delete;
  THookList& operator=(const THookList&) = delete;

  TFrameHookNode Head;  // dummy; Head.Next is the first hook
  bool Empty() const { return Head.Next == nullptr; }
  int Count() const;
};

// Results of AddFrameHook / AddVideoHook.
constexpr int HookErrorNoEntry = -2;     // no arguments, no Process, or Configure missing
constexpr int HookErrorNoMemory = -12;
constexpr int HookErrorConfigure = -22;  // Configure returned non-zero
constexpr int HookErrorLoad = -1;        // library could not be loaded

// Loads args[0] (once per process per file name, as given: an absolute path,
// or one relative to the current directory), looks up "Configure", "Process"
// and "Release", configures a new hook and appends it. argv need not end with
// a null entry; the strings are copied. Returns 0 or one of the errors above.
int AddFrameHook(THookList& list, int argc, const char* const argv[]);

// The "vhook" option value: the plug-in file name and its arguments, split at
// "|" when the value contains one (so paths may hold spaces), otherwise at
// spaces; empty tokens are skipped and at most 63 tokens are taken. Returns
// AddFrameHook's result. The engine raises VideoHookFailureText(value) on a
// non-zero result and then sets its hook flag on success.
int AddVideoHook(THookList& list, const std::string& value);
std::string VideoHookFailureText(const std::string& value);

// Calls Process of every hook in list order with the picture as given.
void ProcessFrameHooks(THookList& list, PivoraPicture* picture, int pixFmt, int width,
                       int height, int64_t pts);
// Same for a video frame (its planes, line sizes, format and size); the
// frame must be writable, as the plug-ins change it in place.
void ProcessFrameHooks(THookList& list, AVFrame* frame, int64_t pts);

// Release(Context) of every hook that exports it, in list order; frees the
// nodes. The list is empty afterwards.
void ReleaseFrameHooks(THookList& list);

// Number of distinct plug-in libraries loaded by this process so far.
int LoadedHookLibraryCount();

}  // namespace pivora
