# Builds sketches for an Arduino Uno with avr-gcc and the Arduino AVR core as
# Debian packages them (gcc-avr, avr-libc, arduino-core-avr), without the IDE:
# the compiler flags are those of the core's platform.txt.
#
#   tevrano_avr_sketch(<target> SKETCH <file.ino> [SOURCES <extra .cpp>...]
#                      [INCLUDES <folders>...] [DEFINES <NAME=value>...]
#                      [LIBRARIES <bundled library>...])
#
# gives <target>.elf and <target>.hex in the current binary folder, and the
# target property TEVRANO_ELF with the ELF's path. A sketch is compiled as
# C++ with Arduino.h included first, as the IDE does; it declares its
# functions before their first use, since nothing writes prototypes for it.

set(TEVRANO_ARDUINO_AVR "/usr/share/arduino/hardware/arduino/avr" CACHE PATH "The Arduino AVR core's folder")
find_program(TEVRANO_AVR_GXX avr-g++)
find_program(TEVRANO_AVR_GCC avr-gcc)
find_program(TEVRANO_AVR_AR avr-ar)
find_program(TEVRANO_AVR_OBJCOPY avr-objcopy)
find_program(TEVRANO_AVR_SIZE avr-size)

set(TEVRANO_AVR_FOUND FALSE)
set(TEVRANO_AVR_MISSING "")
foreach(tool TEVRANO_AVR_GXX TEVRANO_AVR_GCC TEVRANO_AVR_AR TEVRANO_AVR_OBJCOPY TEVRANO_AVR_SIZE)
  if(NOT ${tool})
    list(APPEND TEVRANO_AVR_MISSING ${tool})
  endif()
endforeach()
if(NOT EXISTS "${TEVRANO_ARDUINO_AVR}/cores/arduino/Arduino.h")
  list(APPEND TEVRANO_AVR_MISSING "the Arduino AVR core in ${TEVRANO_ARDUINO_AVR}")
endif()
if(TEVRANO_AVR_MISSING STREQUAL "")
  set(TEVRANO_AVR_FOUND TRUE)
endif()

set(TEVRANO_BOARD_LIBRARY "${CMAKE_CURRENT_LIST_DIR}/../..")
cmake_path(NORMAL_PATH TEVRANO_BOARD_LIBRARY)

# The Uno: an ATmega328P at 16 MHz, the core's "standard" pins.
set(TEVRANO_AVR_MCU atmega328p)
set(TEVRANO_AVR_COMMON_FLAGS
  -mmcu=${TEVRANO_AVR_MCU} -DF_CPU=16000000L -DARDUINO=10807 -DARDUINO_AVR_UNO -DARDUINO_ARCH_AVR
  -g -Os -ffunction-sections -fdata-sections)
# Warnings for this project's own sources; the core and its libraries are
# built quiet, as the IDE builds them.
set(TEVRANO_AVR_WARNINGS -Wall -Wextra)
set(TEVRANO_AVR_C_FLAGS -std=gnu11)
# gcc-avr 5 defines DECIMAL_DIG for C only; the core's String needs it in C++.
set(TEVRANO_AVR_CXX_FLAGS -std=gnu++11 -fpermissive -fno-exceptions -fno-threadsafe-statics -Wno-error=narrowing
  -DDECIMAL_DIG=__DECIMAL_DIG__)

# tevrano_avr_compile(<output list variable> <object folder> <source> <include flags> <defines> <warnings>)
function(tevrano_avr_compile out folder source includes defines warnings)
  get_filename_component(name "${source}" NAME)
  set(object "${folder}/${name}.o")
  get_filename_component(extension "${source}" LAST_EXT)
  if(extension STREQUAL ".c")
    set(command ${TEVRANO_AVR_GCC} ${TEVRANO_AVR_COMMON_FLAGS} ${TEVRANO_AVR_C_FLAGS})
  elseif(extension STREQUAL ".S")
    set(command ${TEVRANO_AVR_GCC} ${TEVRANO_AVR_COMMON_FLAGS} -x assembler-with-cpp)
  elseif(extension STREQUAL ".ino")
    set(command ${TEVRANO_AVR_GXX} ${TEVRANO_AVR_COMMON_FLAGS} ${TEVRANO_AVR_CXX_FLAGS} -x c++ -include Arduino.h)
  else()
    set(command ${TEVRANO_AVR_GXX} ${TEVRANO_AVR_COMMON_FLAGS} ${TEVRANO_AVR_CXX_FLAGS})
  endif()
  list(TRANSFORM defines PREPEND -D)
  add_custom_command(OUTPUT "${object}"
    COMMAND ${command} ${warnings} ${defines} ${includes} -MMD -MF "${object}.d" -c "${source}" -o "${object}"
    DEPENDS "${source}"
    DEPFILE "${object}.d"
    COMMENT "avr: ${name}"
    VERBATIM)
  set(${out} ${${out}} "${object}" PARENT_SCOPE)
endfunction()

set(TEVRANO_AVR_CORE_INCLUDES
  -I${TEVRANO_ARDUINO_AVR}/cores/arduino -I${TEVRANO_ARDUINO_AVR}/variants/standard)

# The core, built once into an archive, as the IDE does.
function(tevrano_avr_core)
  if(TARGET tevrano_avr_core)
    return()
  endif()
  set(folder "${CMAKE_BINARY_DIR}/avr-core")
  file(MAKE_DIRECTORY "${folder}")
  file(GLOB sources CONFIGURE_DEPENDS
    "${TEVRANO_ARDUINO_AVR}/cores/arduino/*.c"
    "${TEVRANO_ARDUINO_AVR}/cores/arduino/*.cpp"
    "${TEVRANO_ARDUINO_AVR}/cores/arduino/*.S")
  set(objects "")
  foreach(source IN LISTS sources)
    tevrano_avr_compile(objects "${folder}" "${source}" "${TEVRANO_AVR_CORE_INCLUDES}" "" -w)
  endforeach()
  add_custom_command(OUTPUT "${folder}/core.a"
    COMMAND ${CMAKE_COMMAND} -E rm -f "${folder}/core.a"
    COMMAND ${TEVRANO_AVR_AR} rcs "${folder}/core.a" ${objects}
    DEPENDS ${objects}
    COMMENT "avr: the Arduino core"
    VERBATIM)
  add_custom_target(tevrano_avr_core DEPENDS "${folder}/core.a")
  set_property(GLOBAL PROPERTY TEVRANO_AVR_CORE_ARCHIVE "${folder}/core.a")
endfunction()

function(tevrano_avr_sketch target)
  cmake_parse_arguments(S "" "SKETCH" "SOURCES;INCLUDES;DEFINES;LIBRARIES" ${ARGN})
  tevrano_avr_core()
  get_property(core GLOBAL PROPERTY TEVRANO_AVR_CORE_ARCHIVE)
  set(folder "${CMAKE_CURRENT_BINARY_DIR}/${target}")
  file(MAKE_DIRECTORY "${folder}")

  # The sketch sees the core, this library's src/ (as the IDE adds an
  # installed library) and the core's bundled libraries it names.
  set(includes ${TEVRANO_AVR_CORE_INCLUDES} -I${TEVRANO_BOARD_LIBRARY}/src)
  # Every source of the library, as the IDE compiles them; the linker drops
  # what the sketch does not use.
  file(GLOB library_sources CONFIGURE_DEPENDS "${TEVRANO_BOARD_LIBRARY}/src/tevrano/*.cpp")
  set(sources "${S_SKETCH}" ${S_SOURCES} "${TEVRANO_BOARD_LIBRARY}/src/Tevrano.cpp" ${library_sources})
  set(bundled_sources "")
  foreach(library IN LISTS S_LIBRARIES)
    set(library_src "${TEVRANO_ARDUINO_AVR}/libraries/${library}/src")
    list(APPEND includes -I${library_src})
    file(GLOB library_sources "${library_src}/*.cpp")
    list(APPEND bundled_sources ${library_sources})
  endforeach()
  foreach(folder_included IN LISTS S_INCLUDES)
    list(APPEND includes -I${folder_included})
  endforeach()

  set(objects "")
  foreach(source IN LISTS sources)
    tevrano_avr_compile(objects "${folder}" "${source}" "${includes}" "${S_DEFINES}" "${TEVRANO_AVR_WARNINGS}")
  endforeach()
  foreach(source IN LISTS bundled_sources)
    tevrano_avr_compile(objects "${folder}" "${source}" "${includes}" "${S_DEFINES}" -w)
  endforeach()

  set(elf "${CMAKE_CURRENT_BINARY_DIR}/${target}.elf")
  set(hex "${CMAKE_CURRENT_BINARY_DIR}/${target}.hex")
  add_custom_command(OUTPUT "${elf}" "${hex}"
    COMMAND ${TEVRANO_AVR_GCC} -mmcu=${TEVRANO_AVR_MCU} -Os -Wl,--gc-sections -o "${elf}" ${objects} "${core}" -lm
    COMMAND ${TEVRANO_AVR_OBJCOPY} -O ihex -R .eeprom "${elf}" "${hex}"
    DEPENDS ${objects} tevrano_avr_core "${core}"
    COMMENT "avr: linking ${target}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS "${elf}" "${hex}")
  set_target_properties(${target} PROPERTIES TEVRANO_ELF "${elf}")
endfunction()
