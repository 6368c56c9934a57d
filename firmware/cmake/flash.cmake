# Writes the firmware to the board. Run by the flash target:
#   PORT=/dev/ttyACM0 cmake --build build/dev --target flash
# PORT and FLASH_BAUD from the environment win over the cache's PORTWERK_FLASH_PORT and
# PORTWERK_FLASH_BAUD. portwerk-flash does the checks, runs avrdude and tells what to check when
# it fails; every value reaches it as one argument, never through a shell.
if(DEFINED ENV{PORT} AND NOT "$ENV{PORT}" STREQUAL "")
    set(PORT "$ENV{PORT}")
endif()
if(DEFINED ENV{FLASH_BAUD} AND NOT "$ENV{FLASH_BAUD}" STREQUAL "")
    set(BAUD "$ENV{FLASH_BAUD}")
endif()
if("${PORT}" STREQUAL "")
    message(FATAL_ERROR "flash: name the board's serial port, e.g.\n"
                        "  PORT=/dev/ttyACM0 cmake --build ${BUILD_DIR} --target flash")
endif()
execute_process(COMMAND "${FLASH_PROGRAM}" --port "${PORT}" --baud "${BAUD}" --image "${HEX}"
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "flash: the firmware was not written (portwerk-flash ended with ${result})")
endif()
