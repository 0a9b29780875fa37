# Cross build of the 32-bit Windows module with Debian's mingw-w64 toolchain:
#   cmake -S . -B build/win32 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
#
# Everything is linked statically (libgcc, libstdc++, winpthreads, zlib), so yqreplay.dll, the
# demo host and the test programs need nothing but the system DLLs of Windows (or wine).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(YQ_MINGW_TRIPLET i686-w64-mingw32)

# Debian ships the compiler in two thread models. The posix one has std::thread and std::mutex
# (tests use them); the module itself talks to Win32 through platform/win32 only. Both variants
# share the same code generation and calling conventions.
find_program(YQ_MINGW_CXX NAMES ${YQ_MINGW_TRIPLET}-g++-posix ${YQ_MINGW_TRIPLET}-g++ REQUIRED)
find_program(YQ_MINGW_CC NAMES ${YQ_MINGW_TRIPLET}-gcc-posix ${YQ_MINGW_TRIPLET}-gcc REQUIRED)
set(CMAKE_CXX_COMPILER ${YQ_MINGW_CXX})
set(CMAKE_C_COMPILER ${YQ_MINGW_CC})
set(CMAKE_RC_COMPILER ${YQ_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${YQ_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# zlib from libz-mingw-w64-dev: the static archive, never the import library of zlib1.dll.
set(ZLIB_INCLUDE_DIR /usr/${YQ_MINGW_TRIPLET}/include CACHE PATH "")
set(ZLIB_LIBRARY /usr/${YQ_MINGW_TRIPLET}/lib/libz.a CACHE FILEPATH "")

# Release at -O2: at -O3, g++ 12 for this 32-bit target reports overlapping or out-of-bounds
# copies inside libstdc++'s own std::string and std::vector code (false alarms that -Werror
# turns into failures); -O2 keeps every warning on.
set(CMAKE_C_FLAGS_RELEASE_INIT "-O2 -DNDEBUG")
set(CMAKE_CXX_FLAGS_RELEASE_INIT "-O2 -DNDEBUG")

# No run-time DLLs of the compiler: every image carries its own copy of what it uses.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under wine; the wrapper keeps its prefix inside the build folder.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
