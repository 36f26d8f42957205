# What the two mingw-w64 toolchain files share: everything follows from the
# triple. The including file sets PXV_MINGW_TRIPLE and CMAKE_SYSTEM_PROCESSOR
# first.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER   ${PXV_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PXV_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${PXV_MINGW_TRIPLE}-windres)
set(PXV_WIDL           ${PXV_MINGW_TRIPLE}-widl)

set(CMAKE_FIND_ROOT_PATH /usr/${PXV_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
