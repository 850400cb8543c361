# ccache as the compiler launcher when the machine has it. CI builds a fresh clone in
# another folder right after a session built the same sources, so paths are made
# relative to the checkout (base_dir, no hashing of the build folder, relative paths in
# the debug information).
find_program(HXD_CCACHE ccache)
if(HXD_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_CXX_COMPILER_LAUNCHER
      ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1
      CCACHE_SLOPPINESS=time_macros,include_file_mtime,include_file_ctime ${HXD_CCACHE})
  add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=)
endif()
