# Cross build for Windows with mingw-w64, posix thread model (std::mutex and
# std::thread need it), static runtime so that the .ax and every test
# executable load without mingw runtime DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(PXV_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER   ${PXV_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PXV_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${PXV_MINGW_TRIPLE}-windres)
set(PXV_WIDL           ${PXV_MINGW_TRIPLE}-widl)

set(CMAKE_FIND_ROOT_PATH /usr/${PXV_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
