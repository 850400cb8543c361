# The Windows build's tests, run under Wine (the toolchain file names the emulator):
# the unit tests and the executable's own command-line behaviour, all labelled windows.

# Wine maps the host's root to drive Z:, which is how a Windows program finds files
# of the build tree (Windows takes forward slashes as separators too).
function(hxd_wine_path out path)
  set(${out} "Z:${path}" PARENT_SCOPE)
endfunction()

add_executable(hxd_win_child windows/win_child.cpp)
hxd_gcc12_string_copy_false_positive(windows/win_child.cpp restrict)
target_link_libraries(hxd_win_child PRIVATE hxd_core version)
add_executable(hxd_wine_browser_shim windows/wine_browser_shim.cpp)
target_link_libraries(hxd_wine_browser_shim PRIVATE hxd_core)

target_sources(hxd_unit_tests PRIVATE windows/platform_windows_test.cpp windows/update_windows_test.cpp)
add_dependencies(hxd_unit_tests hxd_win_child)
hxd_wine_path(hxd_win_child_path ${CMAKE_CURRENT_BINARY_DIR}/hxd_win_child.exe)
target_compile_definitions(hxd_unit_tests PRIVATE "HXD_WIN_CHILD=\"${hxd_win_child_path}\"")

# All unit tests in one Wine process: starting Wine costs about two seconds, more than
# most tests take. Windows and Wine's console need a display, which a virtual one
# provides; they run in a prefix of their own, whose Wine server ends with the display.
list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 hxd_wine_run_script)
add_test(NAME windows_unit COMMAND ${hxd_wine_run_script} ${CMAKE_BINARY_DIR}/wineprefix-display
                                   $<TARGET_FILE:hxd_unit_tests> --gtest_color=no)
set_tests_properties(windows_unit PROPERTIES LABELS windows TIMEOUT 300 RUN_SERIAL TRUE
                     ENVIRONMENT HXD_WINE_DISPLAY=xvfb)

# The executable as a user starts it, driven by shell scripts through the same Wine
# wrapper, without a display: a message box then returns at once. They share the build's
# prefix, whose Wine server stays up from the first of them to the last.
set(HXD_HOST_TEST_DESKTOP "" CACHE FILEPATH "The Linux test web desktop, for the whole-session test")
set(hxd_wine_run ${CMAKE_CROSSCOMPILING_EMULATOR})
add_test(NAME windows_wine_server COMMAND ${hxd_wine_run} --serve)
add_test(NAME windows_wine_server_end COMMAND ${hxd_wine_run} --end)
set_tests_properties(windows_wine_server PROPERTIES LABELS windows FIXTURES_SETUP wine_server TIMEOUT 120)
set_tests_properties(windows_wine_server_end PROPERTIES LABELS windows FIXTURES_CLEANUP wine_server TIMEOUT 120)
file(GLOB hxd_windows_exe_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/windows/*_test.sh)
foreach(script ${hxd_windows_exe_tests})
  get_filename_component(name ${script} NAME_WE)
  add_test(NAME windows_exe.${name}
           COMMAND bash ${script} $<TARGET_FILE:halvix-desktop> $<TARGET_FILE:hxd_win_child> ${hxd_wine_run})
  # HXD_TEST_UPDATE_PRIVATE_KEY: the half of the executable's built-in update key that
  # signs the updates it is offered (cmake/publisher_key.cmake).
  set_tests_properties(windows_exe.${name} PROPERTIES LABELS windows TIMEOUT 300 FIXTURES_REQUIRED wine_server ENVIRONMENT
                       "HXD_TEST_SUPPORT_DIR=${CMAKE_CURRENT_SOURCE_DIR}/support;HXD_TEST_DESKTOP=${HXD_HOST_TEST_DESKTOP};HXD_TEST_UPDATE_PRIVATE_KEY=${HXD_TEST_UPDATE_PRIVATE_KEY};HXD_TEST_VERSION=${PROJECT_VERSION}")
endforeach()

# The installer, built from this executable as scripts/build-installer.sh builds the
# published one.
find_program(HXD_MAKENSIS makensis REQUIRED)
set(hxd_installer ${CMAKE_BINARY_DIR}/installer/halvix-desktop-setup.exe)
add_custom_command(OUTPUT ${hxd_installer}
                   COMMAND ${PROJECT_SOURCE_DIR}/scripts/build-installer.sh -o ${CMAKE_BINARY_DIR}/installer
                           -v ${PROJECT_VERSION} $<TARGET_FILE:halvix-desktop>
                   DEPENDS halvix-desktop ${PROJECT_SOURCE_DIR}/scripts/build-installer.sh
                           ${PROJECT_SOURCE_DIR}/resources/windows/installer.nsi ${PROJECT_SOURCE_DIR}/resources/windows/app.ico
                   VERBATIM)
add_custom_target(hxd_installer ALL DEPENDS ${hxd_installer})
set_property(TEST windows_exe.installer_test APPEND PROPERTY ENVIRONMENT "HXD_TEST_INSTALLER=${hxd_installer}")
# A real browser takes much of the machine, and the update test ends every Wine process
# of the prefix: these run alone.
set_tests_properties(windows_exe.session_test windows_exe.closed_output_test windows_exe.single_instance_test
                     windows_exe.browser_lifetime_test windows_exe.orphan_browser_test
                     windows_exe.settings_update_test windows_exe.installer_test windows_exe.signing_test
                     PROPERTIES RUN_SERIAL TRUE)
