// Texts of the window and its dialogs. Captions and messages are shown to the
// user exactly as written here.
#pragma once

namespace pivora::text {

// Also the class of the windows on X11, which the desktop entry names.
inline constexpr const char* AppTitle = PIVORA_APP_NAME;
// Set once, by the project version in CMakeLists.txt.
inline constexpr const char* AppVersion = PIVORA_VERSION;
inline constexpr const char* MainCaptionFormat = "Pivora %1";

// Our own addresses, opened by the contact menu.
inline constexpr const char* SiteUrl = "https://www.corvane.example/";
inline constexpr const char* ProductUrl = "https://www.corvane.example/pivora/";
inline constexpr const char* SupportMail = "support@corvane.example";
inline constexpr const char* MailBody = "Welcome you for using this software!";

// Settings store.
inline constexpr const char* SettingsOrganisation = "Corvane";
inline constexpr const char* SettingsApplication = "Pivora";
inline constexpr const char* SettingsGroup = "Configuration";
inline constexpr const char* KeyOutPath = "OutPath";
inline constexpr const char* KeyOpenFolder = "OpenFolder";
inline constexpr const char* KeyMusicPlay = "MusicPlay";
// The output video codec (its command-line word) and its quality.
inline constexpr const char* KeyVideoCodec = "VideoCodec";
inline constexpr const char* KeyQuality = "Quality";
// "1": clips are converted and shown as stored, their rotation flag unread.
inline constexpr const char* KeyIgnoreRotation = "IgnoreRotation";
// Turn without re-encoding where the clip allows it.
inline constexpr const char* KeyLossless = "Lossless";

// The media libraries beside the program, and data files (see DataFile()).
inline constexpr const char* DllFolder = "Dll/";
inline constexpr const char* ClickSound = "click_22.wav";
inline constexpr const char* PlayGlyph = "play.bmp";
inline constexpr const char* PauseGlyph = "pause.bmp";
inline constexpr const char* StopGlyph = "stop.bmp";
inline constexpr const char* SetStartGlyph = "setstart.bmp";
inline constexpr const char* SetEndGlyph = "setend.bmp";

// Open dialog.
inline constexpr const char* VideoExtensions[] = {
    "AVI", "AVM", "ASF", "WMV", "AVS",  "FLV", "MKV", "MOV", "3GP", "MP4", "MPG",
    "MPEG", "DAT", "OGM", "VOB", "RM", "RMVB", "TS", "TP", "IFO", "NSV"};
inline constexpr const char* VideoFilterName = "Video Files";

// Main window.
inline constexpr const char* MenuCaption = "Menu";
inline constexpr const char* ContactCaption = "Contact Us";
inline constexpr const char* InputColumn = "Input File";
// "&" marks the mnemonic (Alt + the letter), shown underlined where the
// style does so; the text itself reads without it.
inline constexpr const char* AddCaption = "&Add...";
inline constexpr const char* RemoveCaption = "&Remove";
inline constexpr const char* SettingsCaption = "&Settings...";
inline constexpr const char* BrowseCaption = "&Browse...";
inline constexpr const char* OutputGroupCaption = " Select a flip or rotate style";
inline constexpr const char* ConvertGroupCaption = "Convet File";
inline constexpr const char* ConvertCaption = "&Convert";
inline constexpr const char* StopCaption = "Stop";
inline constexpr const char* PauseCaption = "Pause";
inline constexpr const char* PauseCaptionConverting = "Pasue";
inline constexpr const char* ResumeCaption = "Resume";
inline constexpr const char* GettingStarted = "Getting Started";
inline constexpr const char* Step1 = "1.Click 'Add...' button to Add Files;";
inline constexpr const char* Step2 = "2. Select a flip or rotate style;";
inline constexpr const char* Step3 = "3.Click 'Convert' button to start converting.";
inline constexpr const char* OurSite = "Our Site";
inline constexpr const char* Email = "Email";
inline constexpr const char* News = "News";
inline constexpr const char* ProgressPrefix = "Progress:  ";

// Messages.
inline constexpr const char* CannotRead =
    "We cannot read this file.This is not a valid file or its format is not currently "
    "supported.";
inline constexpr const char* NameNotText =
    "The name of this file is not valid text, so the file dialog cannot hand it over. "
    "Drop the file onto the window or give it on the command line instead.";
inline constexpr const char* InformationCaption = "Information";
inline constexpr const char* CannotConvert =
    "Cannot Convert this video file, please check the file formats!";
inline constexpr const char* WarningCaption = "Warning";
inline constexpr const char* SelectOutputFolder = "Select Output Folder";
inline constexpr const char* NoCdRom = "Output folder cannot be located in CD-ROM.";

// Settings dialog.
inline constexpr const char* SettingsDialogCaption = "Settings";
inline constexpr const char* OkCaption = "OK";
inline constexpr const char* CancelCaption = "Cancel";
inline constexpr const char* OptionsPage = "Options";
inline constexpr const char* TrimPage = "Trim";
inline constexpr const char* OptionsGroup = "Set the Options";
inline constexpr const char* OpenFolderOption = "Open the output file folder after the conversion.";
inline constexpr const char* MusicPlayOption = "Turn on the warning note after one conversion done.";
inline constexpr const char* IgnoreRotationOption = "Ignore the clip's rotation flag";
inline constexpr const char* IgnoreRotationHint =
    "Convert and show the pictures as the file stores them, for clips whose flag is wrong";
inline constexpr const char* VideoGroup = "Output video";
inline constexpr const char* VideoCodecCaption = "Video codec";
inline constexpr const char* QualityCaption = "Quality (CRF)";
inline constexpr const char* QualityHint = "Lower is better and bigger";
inline constexpr const char* FixedRateQuality = "1.3 Mbit/s";
inline constexpr const char* LosslessOption = "Lossless turn (no re-encoding) when the clip allows it";
inline constexpr const char* LosslessHint =
    "Copies the pictures and writes the turn as a display matrix: done in a moment, nothing lost. "
    "Mirror styles are refused; a trim starts at the key frame before its start.";
inline constexpr const char* StatusCaption = "Status:";
inline constexpr const char* ReadyCaption = "Ready";
inline constexpr const char* VoiceCaption = "Voice";
inline constexpr const char* MuteCaption = "Mute";
inline constexpr const char* PlayHint = "Play";
inline constexpr const char* PauseHint = "Pause";
// The mark buttons' hints name their keys; the mark's time follows.
inline constexpr const char* SetStartHint = "Set Start (I)";
inline constexpr const char* SetEndHint = "Set End (O)";
// The playing position right after opening.
inline constexpr const char* StartPosition = "0.0";
// labState's text for each player state, in the order of TPlayState.
inline constexpr const char* PlayStateNames[] = {"Play", "Pause", "Play", "Step", "Ready", "End"};

}  // namespace pivora::text

// After a finished conversion, until the next action: where the file went.
namespace pivora::text {
inline constexpr const char* DonePrefix = "Done:  ";
inline constexpr const char* OpenFolderHint = "Click to open the output folder";
// On the progress line when the desktop has no program to open a folder or
// an address with.
inline constexpr const char* CannotOpenFormat = "Could not open %1: no program to open it was found.";
// Open dialog: after the video files, every file.
inline constexpr const char* MoreVideoExtensions[] = {"WEBM", "M4V", "MTS", "M2TS"};
inline constexpr const char* AllFilesFilter = "All files (*)";
}  // namespace pivora::text
