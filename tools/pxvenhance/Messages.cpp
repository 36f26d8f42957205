#include "Messages.h"

#include <cwchar>

namespace {

std::wstring Hex(unsigned long value)
{
    wchar_t text[16];
    std::swprintf(text, 16, L"0x%08lX", value);
    return text;
}

std::wstring MessageOf(DWORD dwCode)
{
    LPWSTR pText = nullptr;
    const DWORD cch = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        dwCode, 0, reinterpret_cast<LPWSTR>(&pText), 0, nullptr);
    std::wstring text;
    if (cch && pText) text.assign(pText, cch);
    if (pText) LocalFree(pText);
    // Inserts are not filled in: "%1" stands for the file concerned.
    for (std::size_t at = text.find(L"%1"); at != std::wstring::npos; at = text.find(L"%1", at))
        text.replace(at, 2, L"the file");
    while (!text.empty() &&
           (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.'))
        text.pop_back();
    return text;
}

void WriteTo(DWORD nStdHandle, const std::wstring& text)
{
    const HANDLE hOut = GetStdHandle(nStdHandle);
    if (hOut == INVALID_HANDLE_VALUE || !hOut) return;
    DWORD mode = 0;
    DWORD written = 0;
    if (GetConsoleMode(hOut, &mode)) {
        WriteConsoleW(hOut, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        return;
    }
    const int cb = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                       nullptr, nullptr);
    if (cb <= 0) return;
    std::string bytes(static_cast<std::size_t>(cb), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &bytes[0], cb, nullptr,
                        nullptr);
    WriteFile(hOut, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

}  // namespace

std::wstring SystemErrorText(DWORD dwError)
{
    std::wstring text = MessageOf(dwError);
    return text.empty() ? L"error " + Hex(dwError) : text;
}

std::wstring HResultText(HRESULT hr)
{
    const auto code = static_cast<unsigned long>(hr);
    if (HRESULT_FACILITY(hr) == FACILITY_WIN32) return SystemErrorText(HRESULT_CODE(hr));
    // DirectShow's own codes have texts in quartz.dll, which the system
    // message table does not hold: the code says enough.
    std::wstring text = MessageOf(code);
    return text.empty() ? L"error " + Hex(code) : text + L" (" + Hex(code) + L")";
}

void WriteStderr(const std::wstring& text)
{
    WriteTo(STD_ERROR_HANDLE, text);
}

void WriteStdout(const std::wstring& text)
{
    WriteTo(STD_OUTPUT_HANDLE, text);
}

bool StderrShowsProgress()
{
    const HANDLE hErr = GetStdHandle(STD_ERROR_HANDLE);
    if (hErr == INVALID_HANDLE_VALUE || !hErr) return false;
    const DWORD type = GetFileType(hErr);
    return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
}

void ReportError(const std::wstring& subject, const std::wstring& problem)
{
    WriteStderr(L"pxvenhance: " + subject + (subject.empty() ? L"" : L": ") + problem + L"\n");
}

void ReportNote(const std::wstring& note)
{
    WriteStderr(L"pxvenhance: note: " + note + L"\n");
}
