// Texts for the user: system error messages, and writing to the console
// streams in a way that keeps non-ASCII file names readable.
#pragma once

#include <windows.h>

#include <string>

// The system's message for a Win32 error code, without the trailing line
// break; a hexadecimal code when the system has none.
std::wstring SystemErrorText(DWORD dwError);
// The same for an HRESULT (Win32 errors wrapped in an HRESULT included).
std::wstring HResultText(HRESULT hr);

// Writes text to stderr or stdout: through the console when the stream is
// one, else as UTF-8 (what a terminal under Wine and a log file expect).
void WriteStderr(const std::wstring& text);
void WriteStdout(const std::wstring& text);

// True when stderr is a console or a pipe, where a progress bar that
// rewrites its line is read live; false for a file (a log), where it would
// be noise.
bool StderrShowsProgress();

// "pxvenhance: SUBJECT: PROBLEM" on stderr, one line (no subject, no colon).
void ReportError(const std::wstring& subject, const std::wstring& problem);
void ReportNote(const std::wstring& note);
