/*
 * Loads frame-hook plug-ins into a per-engine linked list and runs them over decoded pictures.
 * AddVideoHook splits an option string into tokens for AddFrameHook. AddFrameHook loads the
 * library through the shared table, resolves its entry points, configures the hook and appends the
 * node at the tail. ProcessFrameHooks walks the list in order for each picture. ReleaseFrameHooks,
 * also run by the list's destructor, calls each Release and frees the nodes.
 */
#include "Hooks/FrameHook.h"

#include "Binding/LibPtr.h"
#include "Binding/Stubs.h"
#include "Hooks/HookLibraries.h"

#include <cstring>
#include <memory>
#include <new>

namespace pivora {

// The plug-in header's pixel-format numbers must equal the linked enum values, because
// frame->format is handed to Process unchanged.
static_assert(PIVORA_PIX_FMT_YUV420P == AV_PIX_FMT_YUV420P);
static_assert(PIVORA_PIX_FMT_RGB24 == AV_PIX_FMT_RGB24);
static_assert(PIVORA_PIX_FMT_BGR24 == AV_PIX_FMT_BGR24);

namespace {

void LogHookError(const char* format, const std::string& fileName) {
  if (ff::av_log) ff::av_log(nullptr, 0, format, fileName.c_str());
}

// Release gets whatever Configure stored, or null when Configure was never called.
void FreeNode(TFrameHookNode* node) {
  if (node->Release) node->Release(node->Context);
  delete node;
}

}  // namespace

THookList::~THookList() { ReleaseFrameHooks(*this); }

int THookList::Count() const {
  int n = 0;
  for (auto* p = Head.Next; p; p = p->Next) ++n;
  return n;
}

int AddFrameHook(THookList& list, int argc, const char* const argv[]) {
  // A null argv[0] is refused here, but later null arguments become empty strings.
  if (argc < 1 || !argv || !argv[0]) return HookErrorNoEntry;
  const std::string fileName = argv[0];

  void* handle = hooks::LoadHookLibrary(fileName);
  if (!handle) return HookErrorLoad;

  // The unique_ptr owns the node until the final append, so every early return below frees it
  // without calling Release. The library stays in the process table either way.
  std::unique_ptr<TFrameHookNode> node(new (std::nothrow) TFrameHookNode);
  if (!node) return HookErrorNoMemory;
  try {
    node->Args.reserve(argc);
    for (int i = 0; i < argc; ++i) node->Args.emplace_back(argv[i] ? argv[i] : "");
    node->Argv.reserve(argc + 1);
    // Argv points into the strings held by Args, so Args must not be resized after this loop.
    for (auto& a : node->Args) node->Argv.push_back(a.data());
    node->Argv.push_back(nullptr);
  } catch (const std::bad_alloc&) {
    return HookErrorNoMemory;
  }

  node->Configure =
      reinterpret_cast<PivoraHookConfigureProc>(hooks::HookSymbol(handle, "Configure"));
  node->Process = reinterpret_cast<PivoraHookProcessProc>(hooks::HookSymbol(handle, "Process"));
  node->Release = reinterpret_cast<PivoraHookReleaseProc>(hooks::HookSymbol(handle, "Release"));

  if (!node->Process) {
    LogHookError("Failed to find Process entrypoint in %s\n", fileName);
    return HookErrorNoEntry;
  }
  if (!node->Configure && argc > 1) {
    LogHookError("Failed to find Configure entrypoint in %s\n", fileName);
    return HookErrorNoEntry;
  }
  // With argc 1 and no Configure, the hook is accepted with a null Context. An argc above 1 only
  // reaches this point when Configure exists.
  if (argc > 1 || node->Configure) {
    if (node->Configure(&node->Context, argc, node->Argv.data()) != 0) {
      LogHookError("Failed to Configure %s\n", fileName);
      return HookErrorConfigure;
    }
  }

  TFrameHookNode* tail = &list.Head;
  while (tail->Next) tail = tail->Next;
  tail->Next = node.release();
  return 0;
}

int AddVideoHook(THookList& list, const std::string& value) {
  AVCharPtr copy(ff::av_strdup(value.c_str()));
  if (!copy) return HookErrorNoMemory;
  // A value like "hook.so|a b" splits at the bar into two tokens and keeps the space inside "a b".
  const char* separator = std::strchr(copy.get(), '|') ? "|" : " ";

  // 64 entries, the last always null: at most 63 tokens.
  constexpr int MaxTokens = 63;
  const char* tokens[MaxTokens + 1] = {};
  int count = 0;
  char* state = nullptr;
  for (char* t = strtok_r(copy.get(), separator, &state); t && count < MaxTokens;
       t = strtok_r(nullptr, separator, &state)) {
    tokens[count++] = t;
  }
  // The tokens point into copy, which is freed on return; AddFrameHook copies them before that.
  return AddFrameHook(list, count, tokens);
}

std::string VideoHookFailureText(const std::string& value) {
  return "Failed to add video hook function: " + value;
}

void ProcessFrameHooks(THookList& list, PivoraPicture* picture, int pixFmt, int width,
                       int height, int64_t pts) {
  for (auto* node = list.Head.Next; node; node = node->Next) {
    node->Process(node->Context, picture, pixFmt, width, height, pts);
  }
}

void ProcessFrameHooks(THookList& list, AVFrame* frame, int64_t pts) {
  if (!frame || list.Empty()) return;
  // Only the plane pointers are copied. Hooks write pixels into the frame's own buffers, while
  // changing picture.data itself has no effect on the frame.
  PivoraPicture picture{};
  for (int i = 0; i < 4; ++i) {
    picture.data[i] = frame->data[i];
    picture.linesize[i] = frame->linesize[i];
  }
  ProcessFrameHooks(list, &picture, frame->format, frame->width, frame->height, pts);
}

void ReleaseFrameHooks(THookList& list) {
  TFrameHookNode* node = list.Head.Next;
  // The list is detached before any Release runs, so it already reads as empty during the frees.
  list.Head.Next = nullptr;
  while (node) {
    TFrameHookNode* next = node->Next;
    FreeNode(node);
    node = next;
  }
}

int LoadedHookLibraryCount() { return hooks::LoadedLibraryCount(); }

}  // namespace pivora
