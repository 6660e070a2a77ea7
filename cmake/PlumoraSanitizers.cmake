# Sanitizer builds. PLUMORA_SANITIZE lists the sanitizers to build everything
# with, the JUCE modules included (they compile inside this project, so the
# flags below reach them): "address;undefined" or "thread". Use a build folder
# of its own for each set; the Makefile's check-sanitizers target does.

set(PLUMORA_SANITIZE "" CACHE STRING "Sanitizers for every target: address;undefined, or thread")

if(PLUMORA_SANITIZE)
    set(_plumora_known address undefined thread)
    foreach(_s IN LISTS PLUMORA_SANITIZE)
        if(NOT _s IN_LIST _plumora_known)
            message(FATAL_ERROR "PLUMORA_SANITIZE: unknown sanitizer '${_s}' (use address;undefined or thread)")
        endif()
    endforeach()
    if("thread" IN_LIST PLUMORA_SANITIZE AND "address" IN_LIST PLUMORA_SANITIZE)
        message(FATAL_ERROR "PLUMORA_SANITIZE: thread and address cannot share one build")
    endif()

    list(JOIN PLUMORA_SANITIZE "," _plumora_sanitize_list)
    add_compile_options(-fsanitize=${_plumora_sanitize_list} -fno-omit-frame-pointer -g)
    add_link_options(-fsanitize=${_plumora_sanitize_list})

    if("undefined" IN_LIST PLUMORA_SANITIZE)
        # Float-to-int overflow is undefined too, and the checks GCC leaves out by default.
        add_compile_options(-fsanitize=float-cast-overflow)
    endif()

    message(STATUS "Plumora: building with -fsanitize=${_plumora_sanitize_list}")
endif()

# libFuzzer targets (tests/fuzz). Needs clang; every target is instrumented for
# coverage, and only the fuzzers link libFuzzer's own main.
option(PLUMORA_FUZZ "Build the libFuzzer targets (configure with clang)" OFF)
if(PLUMORA_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "PLUMORA_FUZZ needs clang: configure with -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()
