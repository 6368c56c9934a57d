# The Windows build: cross-built with mingw-w64 (cmake/mingw-w64-x86_64.cmake) and tested under
# wine through scripts/wine-run, in a wine prefix of this build tree. Included by the top level
# in place of the Linux build's test setup; sets the areas and test areas that build for Windows.
if(NOT CMAKE_CROSSCOMPILING)
    message(FATAL_ERROR "The Windows build is cross-built: configure with "
                        "-DCMAKE_TOOLCHAIN_FILE=${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake")
endif()

set(PORTWERK_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine CACHE PATH "The wine prefix the tests run in")
set(PORTWERK_LINUX_BUILD "" CACHE PATH
    "A Linux build of this tree: its boards and portwerk-cli are what the Windows programs are tested against")
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/scripts/wine-run --prefix ${PORTWERK_WINE_PREFIX})
# Programs with windows run in a prefix of their own, on its own Xvfb (scripts/wine-run --xvfb).
set(PORTWERK_WINE_DISPLAY_PREFIX ${CMAKE_BINARY_DIR}/wine-display CACHE PATH
    "The wine prefix the window's tests run in, on an X display of their own")

# The window needs Qt built for mingw (scripts/build-qt-mingw prints where it is); Qt's code
# generators (moc, rcc, uic) come from the build machine, Debian's qt6-base-dev-tools of the same
# version.
if(PORTWERK_WITH_QT)
    if(NOT PORTWERK_MINGW_QT_PREFIX)
        message(FATAL_ERROR "The window's Windows build needs Qt for mingw: configure with "
                            "-DPORTWERK_MINGW_QT_PREFIX=\"$(scripts/build-qt-mingw)\", "
                            "or with -DPORTWERK_WITH_QT=OFF for the console programs alone")
    endif()
    set(QT_HOST_PATH /usr CACHE PATH "Where Qt's host tools for the cross build are installed")
endif()

# A QtTest program of the window's parts under wine on the display prefix's Xvfb, with Windows'
# own platform plugin (wine's offscreen set-up never activates a window), one at a time, since
# they share that display. Qt's DLLs and plugins come from where Qt for mingw is installed.
function(portwerk_windows_display_test target)
    add_test(NAME ${target}
             COMMAND ${CMAKE_SOURCE_DIR}/tests/windows/qt_test_under_wine ${PORTWERK_WINE_DISPLAY_PREFIX}
                     $<TARGET_FILE:${target}>)
    string(REPLACE "/" "\\" qt_bin "Z:${PORTWERK_MINGW_QT_PREFIX}/bin")
    set_tests_properties(${target} PROPERTIES TIMEOUT 240 RESOURCE_LOCK portwerk_wine_display
                         ENVIRONMENT "WINEPATH=${qt_bin}")
endfunction()

# Windows 10's API (inet_pton, high-resolution waitable timers).
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00)

enable_testing()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
# Debian ships GoogleTest for the host only; its source builds for mingw (with the GTest::
# names the tests use).
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
include(GoogleTest)

# CLI11 is headers only, so Debian's serve mingw too, from a folder that holds them alone: the
# host's /usr/include must never be searched before mingw's own headers.
set(portwerk_cli11 ${CMAKE_BINARY_DIR}/cli11)
file(MAKE_DIRECTORY ${portwerk_cli11}/include)
file(CREATE_LINK /usr/include/CLI ${portwerk_cli11}/include/CLI SYMBOLIC)
file(WRITE ${portwerk_cli11}/CLI11Config.cmake
     "if(NOT TARGET CLI11::CLI11)\n"
     "    add_library(CLI11::CLI11 INTERFACE IMPORTED)\n"
     "    set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${portwerk_cli11}/include)\n"
     "endif()\n")
set(CLI11_DIR ${portwerk_cli11} CACHE PATH "CLI11's package for the Windows build" FORCE)

# The boards, the firmware and the Debian package are Linux's; the Windows programs run against
# them. The installer (packaging/windows) comes after the programs it holds and before the tests,
# which install it.
set(PORTWERK_AREAS link_format ppi8255_bits board_wiring program_options value_change_dump port_access selftest serial instrument sim)
set(PORTWERK_TEST_AREAS support port_access selftest serial instrument)
if(PORTWERK_WITH_QT)
    list(APPEND PORTWERK_AREAS stop_signals ui app)
    list(APPEND PORTWERK_TEST_AREAS ui)
endif()
list(APPEND PORTWERK_AREAS tools packaging/windows tests)
list(APPEND PORTWERK_TEST_AREAS windows)
