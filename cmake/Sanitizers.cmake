# Instrumented builds, each in a build folder of its own (see test.sh):
#
#   KESTREL_SANITIZE  every target built with AddressSanitizer and
#                     UndefinedBehaviorSanitizer. Any report ends the process
#                     with an error (no recovery), so a test that triggers one
#                     fails; the run-time options come from test.sh.
#   KESTREL_FUZZ      the libFuzzer targets in fuzz/ (clang only). Everything
#                     is compiled with fuzzer coverage plus ASan and UBSan; the
#                     fuzz targets alone link the libFuzzer driver. Build only
#                     the fuzz targets in such a folder: the tests and the
#                     program are not meant to link there.
#
# Qt and the system libraries are not instrumented; only our own code is.
option(KESTREL_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(KESTREL_FUZZ "Build the libFuzzer targets (clang; implies the sanitizers)" OFF)

set(KESTREL_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all
                            -fno-omit-frame-pointer)

if(KESTREL_SANITIZE OR KESTREL_FUZZ)
    add_compile_options(${KESTREL_SANITIZER_FLAGS})
    add_link_options(-fsanitize=address,undefined)
    # -O2 inlines away the frames a report has to name.
    string(REPLACE "-O2" "-O1" CMAKE_CXX_FLAGS_RELWITHDEBINFO "${CMAKE_CXX_FLAGS_RELWITHDEBINFO}")
endif()

if(KESTREL_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "KESTREL_FUZZ needs clang (libFuzzer): configure with "
                            "-DCMAKE_CXX_COMPILER=clang++")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()
