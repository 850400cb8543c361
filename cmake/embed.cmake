# Embeds text resources (page scripts, the settings page) into the executable as raw
# string literals, so they stay real files in the repo. The generator runs as `cmake -P`
# at build time and fails loudly on content it cannot embed.
set(HXD_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_generate.cmake)

function(hxd_embed_resources out_var)
  cmake_parse_arguments(ARG "" "NAMESPACE" "FILES" ${ARGN})
  file(GLOB files CONFIGURE_DEPENDS ${ARG_FILES})
  list(SORT files)
  set(gen_dir ${CMAKE_CURRENT_BINARY_DIR}/generated/resources)
  set(header ${gen_dir}/embedded.hpp)
  set(source ${gen_dir}/embedded.cpp)
  string(REPLACE ";" "|" files_arg "${files}")
  add_custom_command(
    OUTPUT ${header} ${source}
    COMMAND ${CMAKE_COMMAND} -DFILES=${files_arg} -DNAMESPACE=${ARG_NAMESPACE}
            -DHEADER=${header} -DSOURCE=${source} -P ${HXD_EMBED_SCRIPT}
    DEPENDS ${files} ${HXD_EMBED_SCRIPT}
    COMMENT "Embedding resources"
    VERBATIM)
  set(${out_var} ${header} ${source} PARENT_SCOPE)
endfunction()
