# Writes the firmware to the board with avrdude. Run by the flash target:
#   PORT=/dev/ttyACM0 cmake --build build --target flash
# The port reaches avrdude as one argument, never through a shell.
if(DEFINED ENV{PORT} AND NOT "$ENV{PORT}" STREQUAL "")
    set(PORT "$ENV{PORT}")
endif()
if(DEFINED ENV{FLASH_BAUD} AND NOT "$ENV{FLASH_BAUD}" STREQUAL "")
    set(BAUD "$ENV{FLASH_BAUD}")
endif()
if("${PORT}" STREQUAL "")
    message(FATAL_ERROR "flash: name the board's serial port, e.g.\n"
                        "  PORT=/dev/ttyACM0 cmake --build build --target flash")
endif()
if(NOT EXISTS "${PORT}")
    message(FATAL_ERROR "flash: ${PORT} does not exist (is the board plugged in?)")
endif()
if(NOT BAUD MATCHES "^[0-9]+$")
    message(FATAL_ERROR "flash: FLASH_BAUD must be a number, not '${BAUD}'")
endif()
find_program(AVRDUDE avrdude)
if(NOT AVRDUDE)
    message(FATAL_ERROR "flash: avrdude is not installed (Debian: apt install avrdude)")
endif()
message(STATUS "flash: writing ${HEX} to ${PORT} at ${BAUD} baud")
execute_process(COMMAND "${AVRDUDE}" -p ${MCU} -c arduino -P "${PORT}" -b ${BAUD} -D -U "flash:w:${HEX}:i"
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "flash: avrdude failed (${result})")
endif()
