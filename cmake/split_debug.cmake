# Shipped executables carry no debug information; it is kept beside them in
# <file>.debug, which the executable names in its debug link, so that a debugger or a
# crash report from a user's copy can still be read against the build it came from.
option(HXD_SPLIT_DEBUG "Strip the client executable and keep its debug information beside it" OFF)
if(HXD_SPLIT_DEBUG)
  # A Release build has no debug information of its own to keep.
  string(APPEND CMAKE_CXX_FLAGS_RELEASE " -g")
endif()

function(hxd_split_debug target)
  if(NOT HXD_SPLIT_DEBUG)
    return()
  endif()
  if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "HXD_SPLIT_DEBUG needs objcopy, which was not found")
  endif()
  set(exe $<TARGET_FILE:${target}>)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${exe} ${exe}.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-unneeded --add-gnu-debuglink=${exe}.debug ${exe}
    COMMENT "Moving the debug information of ${target} beside it"
    VERBATIM)
endfunction()
