# Cross build for Windows with mingw-w64, posix thread model (std::mutex and
# std::thread need it), static runtime so that the .ax and every test
# executable load without mingw runtime DLLs.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(PXV_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/MingwToolchain.cmake)
