# Cross-compiling for 64-bit Windows with the mingw-w64 toolchain of Debian (gcc "posix" thread
# model, so that std::thread and friends work). Used by the "win" preset.
#
# Every executable is linked statically (it imports no MinGW runtime DLL: no libstdc++, libgcc or
# libwinpthread) and gets a main-thread stack of 1 MiB reserved, 4 KiB committed. The GUI
# subsystem (-mwindows) belongs to the application alone and is set on it by movra_windows_app()
# in native/windows/CMakeLists.txt, so that test programs stay console programs whose output
# reaches ctest.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLE x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${MINGW_TRIPLE}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${MINGW_TRIPLE}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${MINGW_TRIPLE}-windres REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Packages that the Windows build takes from the build machine's sources and headers: nlohmann/json
# (header-only) and GoogleTest (compiled from /usr/src/googletest). See cmake/mingw-w64/.
set(nlohmann_json_DIR ${CMAKE_CURRENT_LIST_DIR}/mingw-w64 CACHE PATH "nlohmann/json for the cross build")
set(GTest_DIR ${CMAKE_CURRENT_LIST_DIR}/mingw-w64 CACHE PATH "GoogleTest for the cross build")
# pkg-config must see Windows libraries only, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/${MINGW_TRIPLE}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Windows 10 API level: SetProcessDpiAwarenessContext, AdjustWindowRectExForDpi, GetDpiForWindow.
# Every function and datum in a section of its own, so that the linker drops what nothing
# reaches (--gc-sections): the static C++ runtime is most of the executable otherwise.
set(CMAKE_C_FLAGS_INIT
  "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00 -DUNICODE -D_UNICODE -ffunction-sections -fdata-sections")
set(CMAKE_CXX_FLAGS_INIT
  "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00 -DUNICODE -D_UNICODE -ffunction-sections -fdata-sections")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Xlinker --stack=1048576,4096 -Wl,--gc-sections")
# Release builds are optimised for size and stripped: the program waits on its window and the
# web engine, not on its own code.
# (Cache entries: the compiler's own release defaults would otherwise be appended after them.)
set(CMAKE_C_FLAGS_RELEASE "-Os -DNDEBUG" CACHE STRING "Release flags (size)")
set(CMAKE_CXX_FLAGS_RELEASE "-Os -DNDEBUG" CACHE STRING "Release flags (size)")
set(CMAKE_EXE_LINKER_FLAGS_RELEASE "-s" CACHE STRING "Release link flags (stripped)")

# Test programs run under wine, in a private prefix of the build tree; ctest (and GoogleTest's
# test discovery) put this wrapper before every test program.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  get_filename_component(_shell_wine_exec ${CMAKE_CURRENT_LIST_DIR}/../tests/windows/wine-exec.sh ABSOLUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${_shell_wine_exec})
  unset(_shell_wine_exec)
endif()
