// A real OLE property frame (OleCreatePropertyFrame) over one object, as a
// host opens it: the object's pages from ISpecifyPropertyPages, their class
// objects registered from the module's class table, the frame running its
// modal loop on a thread of its own (a single-threaded apartment). The test
// drives it from its own thread with window messages and real input, as a
// user would; message boxes on the frame's thread are recorded and closed.
// Another frame function (the module's own frame) may stand in for
// OleCreatePropertyFrame.
#pragma once

#include <windows.h>
#include <ocidl.h>

#include <functional>
#include <memory>
#include <string>

#include "Screenshot.h"
#include "UiTestSupport.h"

namespace pxv::test {

class PropertyFrame {
public:
    // Where the pages' class objects come from: by default this
    // executable's class table, else a module's DllGetClassObject.
    using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
    // Shows a modal frame over the object and its pages; returns when the
    // frame has been closed.
    using ShowFrameFn = std::function<HRESULT(IUnknown* pObject, const CAUUID& pages, LPCWSTR pszCaption)>;

    PropertyFrame(IUnknown* pObject, const wchar_t* pszCaption, GetClassObjectFn pfnGetClassObject = nullptr,
                  ShowFrameFn showFrame = nullptr);
    // Closes the frame with Cancel if it is still open.
    ~PropertyFrame();
    PropertyFrame(const PropertyFrame&) = delete;
    PropertyFrame& operator=(const PropertyFrame&) = delete;

    // Waits until the frame shows a page; false (with the reason added to
    // the test) when it does not, e.g. returned at once without a display.
    bool WaitUntilShown();
    HWND Frame() const { return m_hwndFrame; }
    // A control of the frame or of one of its pages, by id (pages first).
    HWND Control(int id) const;
    // The dialog of the page that holds a control.
    HWND PageOf(int id) const { return GetParent(Control(id)); }
    // Brings the page with this index to the front.
    void SelectPage(int index);
    // Clicks OK or Cancel and waits until OleCreatePropertyFrame returned.
    bool Close(int buttonId);
    HRESULT Result() const { return m_hrFrame; }
    DWORD ThreadId() const { return m_dwThreadId; }
    MessageBoxCatcher& Boxes() { return *m_pBoxes; }

    // The focus of the frame's thread moved to a control, and the frame in
    // front, so that keys typed for real reach it.
    bool Focus(HWND hwndControl);
    // Real input, as the system delivers it to the frame in front.
    static void PressKey(WORD wVk);
    static void MovePointer(HWND hwnd);  // to the middle of a window
    static void MouseButton(bool bDown);

    // A screenshot of the frame's window.
    bool Screenshot(const std::string& pathPng) const
    {
        return pxv::test::Screenshot(m_hwndFrame, pathPng, PXV_FFMPEG_PATH);
    }

private:
    static DWORD WINAPI Run(LPVOID pParam);
    void RunFrame();

    IUnknown* m_pObject;
    std::wstring m_caption;
    GetClassObjectFn m_pfnGetClassObject;
    ShowFrameFn m_showFrame;
    HANDLE m_hThread = nullptr;
    HANDLE m_hStarted = nullptr;
    DWORD m_dwThreadId = 0;
    HWND m_hwndFrame = nullptr;
    HRESULT m_hrFrame = E_PENDING;
    volatile LONG m_bReturned = FALSE;
    std::unique_ptr<MessageBoxCatcher> m_pBoxes;
};

}  // namespace pxv::test
