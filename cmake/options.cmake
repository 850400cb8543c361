# Warning and sanitizer settings that every target of ours links. Designated
# initialisers that leave members to their defaults are the code's way of naming the
# options that matter, and GCC 12 warns about each of them (later versions do not).
add_library(hxd_options INTERFACE)
target_compile_options(hxd_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wno-missing-field-initializers)

# GCC 12 takes some std::string copies, once inlined at -O2, for writes out of bounds
# (its bugs 105329 and 105651). The files where it does are named, by the CMakeLists
# that builds them, with the warnings it gives there (one hides the next).
function(hxd_gcc12_string_copy_false_positive file)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    foreach(warning ${ARGN})
      set_property(SOURCE ${file} APPEND PROPERTY COMPILE_OPTIONS -Wno-${warning})
    endforeach()
  endif()
endfunction()
if(HXD_WERROR)
  target_compile_options(hxd_options INTERFACE -Werror)
endif()
if(HXD_SANITIZE)
  target_compile_options(hxd_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(hxd_options INTERFACE -fsanitize=address,undefined)
endif()
if(HXD_TSAN)
  # Asio's atomic fences make GCC warn that TSan does not model them; they are correct.
  target_compile_options(hxd_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
  target_link_options(hxd_options INTERFACE -fsanitize=thread)
endif()
if(HXD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT HXD_SANITIZE)
    message(FATAL_ERROR "HXD_FUZZ needs clang (libFuzzer) and HXD_SANITIZE; configure with the asan preset")
  endif()
  # Coverage for libFuzzer in all of our code, beside the sanitizers that turn a wrong
  # access or undefined behaviour into a crash it records. Assertions stay on (Boost's and
  # the C++ library's bounds checks among them). The tests built alongside run the same
  # code, with the coverage left unread. Unoptimised: clang compiles Beast's code with
  # UndefinedBehaviorSanitizer three times as fast at -O0 as at -O1, which is worth more
  # to the test command than the fuzzing speed -O1 would give scripts/fuzz.sh.
  target_compile_options(hxd_options INTERFACE -fsanitize=fuzzer-no-link)
  target_compile_definitions(hxd_options INTERFACE _GLIBCXX_ASSERTIONS)
endif()
