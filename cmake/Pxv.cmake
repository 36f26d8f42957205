# Shared settings and helpers of the three builds.

if(WIN32)
  set(PXV_WINDOWS ON)
else()
  set(PXV_WINDOWS OFF)
endif()

# Every build, the three that `make test` runs among them, stops at the first
# warning: a warning left standing hides the next one. PXV_WERROR=OFF lets a
# compiler newer than the machines' (with warnings of its own) still build.
option(PXV_WERROR "Treat compiler warnings as errors" ON)
add_compile_options(-Wall -Wextra)
if(PXV_WERROR)
  add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-Werror>)
endif()

if(PXV_WINDOWS)
  add_compile_definitions(STRSAFE_NO_DEPRECATE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
  # Everything links statically: the .ax and each test executable must load
  # under Wine and on Windows without mingw runtime DLLs.
  add_link_options(-static -static-libgcc -static-libstdc++)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    # Every CPU that runs a supported Windows has SSE2; x87 maths would make
    # float tricks differ from the SSE build. Threads may enter with a stack
    # aligned to 4 bytes only, so SIMD code realigns its own frame.
    set(PXV_ARCH x86)
    add_compile_options(-msse2 -mfpmath=sse -mstackrealign)
  else()
    set(PXV_ARCH x64)
  endif()
  # Binaries of the two architectures keep one name in folders x86/ and x64/.
  set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/${PXV_ARCH})
  set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/${PXV_ARCH})
else()
  set(PXV_ARCH native)
  set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endif()

# Flags of the AVX2 sources. GCC does not realign the Windows stack for
# 32-byte spills, so vector moves must tolerate misaligned slots.
set(PXV_AVX2_FLAGS -mavx2)
if(PXV_WINDOWS)
  list(APPEND PXV_AVX2_FLAGS -Wa,-muse-unaligned-vector-move)
endif()

set(PXV_SANITIZE_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
function(pxv_sanitize target)
  if(NOT PXV_WINDOWS)
    target_compile_options(${target} PRIVATE ${PXV_SANITIZE_FLAGS})
    target_link_options(${target} PRIVATE ${PXV_SANITIZE_FLAGS})
  endif()
endfunction()

# GoogleTest from the sources Debian installs, built by each toolchain.
set(PXV_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(${PXV_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

# Under Wine, tests run in a prefix of this build folder, created on first use,
# served by one persistent wineserver that the cleanup fixture shuts down.
if(PXV_WINDOWS)
  if(PXV_ARCH STREQUAL "x86")
    set(PXV_WINEARCH win32)
    set(PXV_WINE_LOADER /usr/lib/wine/wine)
  else()
    set(PXV_WINEARCH win64)
    set(PXV_WINE_LOADER /usr/lib/wine/wine64)
  endif()
  set(PXV_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  configure_file(${CMAKE_SOURCE_DIR}/scripts/wine-run.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
endif()

# pxv_gtest_outcome(TEST), for a test under Wine whose TIMEOUT is set.
# A crashed program hands its exit status to winedbg, and the run ends with
# status 0 after the crash dump: the status says nothing. The test passes
# only when GoogleTest printed its summary of passed tests and no failed one.
# A run that nears its timeout is described and ended by the run script
# (scripts/wine-watch.sh) before ctest kills it without a word.
function(pxv_gtest_outcome name)
  if(PXV_WINDOWS)
    set_tests_properties(${name} PROPERTIES PASS_REGULAR_EXPRESSION "\\[  PASSED  \\]"
                                            FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\]")
    get_test_property(${name} TIMEOUT timeout)
    math(EXPR margin "${timeout} / 10")
    if(margin LESS 30)
      set(margin 30)
    endif()
    math(EXPR deadline "${timeout} - ${margin}")
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT PXV_TEST_DEADLINE=${deadline})
  endif()
endfunction()

# pxv_add_test(NAME n LABELS l... SOURCES s... LIBRARIES lib... [SANITIZE])
# One ctest entry per executable (test discovery would run Wine at configure
# or start-up time); pick single cases with --gtest_filter.
function(pxv_add_test)
  cmake_parse_arguments(T "SANITIZE" "NAME;TIMEOUT" "LABELS;SOURCES;LIBRARIES" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBRARIES} GTest::gtest GTest::gtest_main)
  if(T_SANITIZE)
    pxv_sanitize(${T_NAME})
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
  if(PXV_WINDOWS)
    set_property(TEST ${T_NAME} APPEND PROPERTY FIXTURES_REQUIRED WinePrefix)
  endif()
  pxv_gtest_outcome(${T_NAME})
endfunction()
