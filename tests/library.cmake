# SPDX-License-Identifier: BSD-2-Clause
# Tests of libsornel as other programs meet it: the header on its own, the
# names the shared library exports, and the installed library used from
# outside the project.

# The public header compiles cleanly as C99 and as C++17, in C++ also under
# the casts' warnings that C++ projects turn on (-Wuseless-cast is GCC's
# alone).
set(SORNEL_HEADER_FLAGS -Wall -Wextra -Wpedantic -Werror -Wshadow -Wconversion -Wsign-conversion
    -fsyntax-only -I${PROJECT_SOURCE_DIR}/include)
set(SORNEL_HEADER_CXX_FLAGS -Wold-style-cast)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND SORNEL_HEADER_CXX_FLAGS -Wuseless-cast)
endif()
add_test(NAME PublicHeader.CompilesAsC99
  COMMAND ${CMAKE_C_COMPILER} -std=c99 ${SORNEL_HEADER_FLAGS} -Wstrict-prototypes
          ${CMAKE_CURRENT_SOURCE_DIR}/header/public_header.c)
add_test(NAME PublicHeader.CompilesAsCxx17
  COMMAND ${CMAKE_CXX_COMPILER} -x c++ -std=c++17 ${SORNEL_HEADER_FLAGS} ${SORNEL_HEADER_CXX_FLAGS}
          ${CMAKE_CURRENT_SOURCE_DIR}/header/public_header.c)

# The libraries define, for the programs that link them, the sornel_ names
# and, in the static library, the names of the namespace sornel, nothing
# else.
if(CMAKE_NM)
  add_test(NAME SharedLibrary.ExportsOnlySornelNames
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/external/only_sornel_names.sh ${CMAKE_NM} $<TARGET_FILE:sornel_shared>
            exports -D --defined-only)
  add_test(NAME StaticLibrary.DefinesOnlySornelNames
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/external/only_sornel_names.sh ${CMAKE_NM} $<TARGET_FILE:sornel_static>
            archive -g --defined-only)
  # And they need of the system memory and string functions, allocation and
  # the compiler's runtime alone: no stdio, no exit, no signals, no call on
  # files. Those are the program's.
  set(SORNEL_RUNTIME_CHECKS "")
  if(SORNEL_SANITIZE OR SORNEL_THREAD_SANITIZE)
    set(SORNEL_RUNTIME_CHECKS sanitized)
  endif()
  add_test(NAME SharedLibrary.CallsOnlyMemoryFunctions
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/external/only_memory_calls.sh ${CMAKE_NM} $<TARGET_FILE:sornel_shared>
            ${SORNEL_RUNTIME_CHECKS})
  add_test(NAME StaticLibrary.CallsOnlyMemoryFunctions
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/external/only_memory_calls.sh ${CMAKE_NM} $<TARGET_FILE:sornel_static>
            ${SORNEL_RUNTIME_CHECKS})
endif()

# The installed library, used from outside through pkg-config and through
# find_package(Sornel).
set(SORNEL_USER_FLAGS "")
if(SORNEL_SANITIZE)
  set(SORNEL_USER_FLAGS "-fsanitize=address,undefined -fno-sanitize-recover=all")
endif()
add_test(NAME InstalledLibrary.UsedFromOutside
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/external/use_installed.sh ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR}
          ${CMAKE_C_COMPILER} ${CMAKE_COMMAND} ${PROJECT_VERSION} "${SORNEL_USER_FLAGS}")
set_tests_properties(InstalledLibrary.UsedFromOutside PROPERTIES SKIP_RETURN_CODE 77)

# The README shows the lines of the example program, unchanged.
add_test(NAME Readme.ShowsTheExampleProgram
  COMMAND ${CMAKE_COMMAND} -DREADME=${PROJECT_SOURCE_DIR}/README.md
          -DEXAMPLE=${PROJECT_SOURCE_DIR}/examples/round_trip.c -P ${CMAKE_CURRENT_SOURCE_DIR}/external/readme_example.cmake)

# The library's tests compare it with the program on the project's own sample
# inputs: the benchmark text and the saved fuzz corpora.
target_compile_definitions(sornel_tests PRIVATE SORNEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

# Every file of the tree names its licence.
add_test(NAME Licence.EveryFileNamesIt
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/external/licence_lines.sh ${PROJECT_SOURCE_DIR})

# A second writer and reader of the format, written from doc/format.md alone,
# agrees with the library on many inputs and damaged files, and the
# document's worked examples are the files both write.
find_package(Python3 3.8 COMPONENTS Interpreter QUIET)
if(Python3_Interpreter_FOUND)
  add_test(NAME Format.SecondImplementationAgrees
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/external/second_implementation.py
            $<TARGET_FILE:sornel_shared> ${PROJECT_SOURCE_DIR}/doc/format.md)
  if(SORNEL_SANITIZE)
    # The library is instrumented, the interpreter is not: the sanitizer's
    # runtime is loaded first.
    execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=libasan.so
      OUTPUT_VARIABLE SORNEL_FORMAT_ASAN OUTPUT_STRIP_TRAILING_WHITESPACE)
    set_tests_properties(Format.SecondImplementationAgrees PROPERTIES
      ENVIRONMENT "LD_PRELOAD=${SORNEL_FORMAT_ASAN};ASAN_OPTIONS=detect_leaks=0")
  endif()
endif()

# Every command the documents show is run: by .ci/run, by a test, or by the
# runner of the commands no other test runs (the program's, as nobody when
# run as root, and the ratio tables' script).
if(Python3_Interpreter_FOUND)
  add_test(NAME Documents.CommandsAreRun
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/external/documented_commands_check.py ${PROJECT_SOURCE_DIR})
endif()
add_test(NAME Documents.CommandsRun
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/external/documented_commands.sh ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR})
if(SORNEL_SANITIZE AND SORNEL_FORMAT_ASAN)
  set_tests_properties(Documents.CommandsRun PROPERTIES ENVIRONMENT "SORNEL_ASAN_RUNTIME=${SORNEL_FORMAT_ASAN}")
endif()
