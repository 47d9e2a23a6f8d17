// The converter component's published event types. None carries a sender;
// AIndex is the task index, or -1 for a log line of no task and for the
// all-done termination.
#pragma once

#include "Engine/FFmpeg.h"
#include "Log/FFmpegLogger.h"

#include <QImage>

#include <cstdint>
#include <functional>
#include <string>

namespace pivora {

// Priority of a task's worker thread (the platform's lower priorities up to
// normal); handed to the engine's start as its ordinal.
enum class TConvertPriority { tpIdle, tpLowest, tpLower, tpNormal };

// Post-hook flags of a task: the preview window, the preview-bitmap event.
constexpr int PostHookPreview = 1;
constexpr int PostHookBitmap = 2;

using TProgressEvent = std::function<void(int AIndex, int AFrameNumber, int AFPS,
                                          int ACurrentDuration, float AQuality, float ABitRate,
                                          int64_t ACurrentSize, int ATotalOutputDuration)>;
using TTerminateEvent =
    std::function<void(int AIndex, bool AFinished, bool AException, const std::string& AMessage)>;
using TLogEvent = std::function<void(int AIndex, TLogLevel ALogLevel, const std::string& AMsg)>;
using TPreviewBitmapEvent =
    std::function<void(int AIndex, const QImage& ABitmap, int AFrameNumber, int64_t APTS)>;
using TBeforeHookEvent = std::function<void(int AIndex, int64_t APTS, THookAction& AHookAction)>;
using TCustomHookEvent = std::function<void(int AIndex, QImage& ABitmap, int AFrameNumber,
                                            int64_t APTS, bool& AUpdate, bool& AStopHook)>;

// Engine level (-1 failure report, 0 error, 1 notice, 2+ debug) to TLogLevel.
inline TLogLevel EngineLevelToLogLevel(int level) {
  if (level < 0) return TLogLevel::llQuiet;
  if (level >= 4) return TLogLevel::llAll;
  return TLogLevel(level + 1);
}

}  // namespace pivora
