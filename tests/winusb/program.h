#pragma once
// What the observer and the stand-in library know of the program they watch.

// The main window's caption.
inline constexpr wchar_t MainWindowCaption[] = L"Velthar Technologies PRYL Controller App Version 1.0";
// Where the stand-in library writes how it was released, in its own folder.
inline constexpr wchar_t ReleaseRecordName[] = L"release.txt";
// Where it writes that it was loaded, in its own folder.
inline constexpr wchar_t LoadRecordName[] = L"loaded.txt";
