// Small shared routines: text cutting, paths ("/" separated) and the
// hand-over to the main (GUI) thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pivora {

// Head := text before the first Delimiter; with Remove, Text := text after it.
// Without a Delimiter, Head := Text and, with Remove, Text := "".
void CutHead(std::string& text, const std::string& delimiter, bool remove, std::string& head);

// Appends "/" unless the text already ends with one.
std::string IncludeTrailingPathDelimiter(const std::string& path);
// Text up to and including the last "/".
std::string ExtractFilePath(const std::string& fileName);
// Text after the last "/".
std::string ExtractFileName(const std::string& fileName);
// File name without folder and without its last extension.
std::string ExtractFileBaseName(const std::string& fileName);
// Replaces (or adds) the extension, which includes its dot: ".mp4".
std::string ChangeFileExt(const std::string& fileName, const std::string& ext);
// The entry exists and is not a directory.
bool FileExists(const std::string& fileName);
bool DirectoryExists(const std::string& dir);
// Size of an existing file, -1 when absent or a directory.
int64_t FileSizeByName(const std::string& fileName);
// Folder of the running program, with a trailing "/".
std::string AppFolder();
// Folders that may hold the program's data files, in search order, each with
// a trailing "/": Data/ beside the program (the build tree), ../share/pivora/
// relative to it (an installed prefix), then pivora/ in $XDG_DATA_HOME and in
// each of $XDG_DATA_DIRS (relative entries are ignored, as XDG asks).
std::vector<std::string> DataFolders();
// Full name of the data file `name` ("play.bmp") in the first of
// DataFolders() that holds it; "" when none does (the miss is reported on
// stderr, since it means a broken build or installation).
std::string DataFile(const std::string& name);

// The folder for the engine's own files (statistics, two-pass logs), with a
// trailing "/": pivora/ in $XDG_CACHE_HOME, by default $HOME/.cache/pivora/;
// created (for the user alone) when missing. "" when neither variable is an
// absolute path or the folder cannot be created.
std::string CacheFolder();

// True on the thread that owns the Qt application object (or when there is
// none yet: then the calling thread is treated as the main thread).
bool IsMainThread();
// Calls fn directly on the main thread; from any other thread, hands it to
// the main thread's event loop and waits until it has run.
void RunOnMainThread(const std::function<void()>& fn);
// Processes the pending events of the main thread (no-op elsewhere).
void PumpMessages();
// Runs the main thread's pending hand-overs and other events except user
// input, so that a wait for a thread that hands work to the main thread
// neither deadlocks nor re-enters the user's handlers (no-op elsewhere).
void ServeMainThreadCalls();

}  // namespace pivora
