// What a playback is asked to do: the player copies its settings into this
// value when a file opens, and the playback keeps the copy unchanged for
// its whole life, so that a setting changed meanwhile takes effect with the
// next file and no thread of the playback reads the owner's fields.
//
// Threads: a plain value; the playback's copy is written before its first
// thread starts and only read after that.
#pragma once

namespace pivora {

struct TPlaybackSettings {
  // Master clocks.
  static constexpr int SyncAudio = 0, SyncVideo = 1, SyncExternal = 2;

  // The streams played: the n-th stream of each kind (counted from 0; -1
  // for none). Subtitles are never played.
  int WantedAudio = 0;
  int WantedVideo = 0;
  bool DisableAudio = false;
  bool DisableVideo = false;
  // Nothing is drawn (the video is then disabled too).
  bool DisableDisplay = false;
  // The picture size a raw video input is read at; 0 for the file's own.
  int FrameWidth = 0;
  int FrameHeight = 0;
  int SyncMode = SyncAudio;
  // The video area is the whole desktop, whose size the player found when
  // it started SDL.
  bool FullScreen = false;
  int DesktopWidth = 0;
  int DesktopHeight = 0;
};

}  // namespace pivora
