# The public key that every update must be signed with, built into the program.
#   -DHXD_UPDATE_PUBLIC_KEY=<file.pem>  the publisher's key ("PUBLIC KEY" PEM, P-256)
#   -DHXD_TEST_UPDATE_KEY=ON            a throwaway pair made once per build tree, for
#                                       tests that sign updates with its private half
#   -DHXD_ALLOW_UNSIGNED_UPDATES=ON     a Windows build without the publisher's key
# Without a key the program installs unsigned updates and says so at each install. That
# is no way to ship to Windows, where most users run the client and no package manager
# vouches for it: a Windows build needs the publisher's key, or says that it means to
# go without one. The throwaway test key does not count: its private half lies in the
# build tree.
set(HXD_UPDATE_PUBLIC_KEY "" CACHE FILEPATH "PEM public key (P-256) whose signature every update needs")
option(HXD_TEST_UPDATE_KEY "Build with a throwaway update key pair made in the build tree" OFF)
option(HXD_ALLOW_UNSIGNED_UPDATES "Allow a Windows build without the publisher's update key" OFF)

if(WIN32 AND NOT HXD_UPDATE_PUBLIC_KEY AND NOT HXD_ALLOW_UNSIGNED_UPDATES)
  message(FATAL_ERROR
    "A Windows build needs the publisher's update key: configure with -DHXD_UPDATE_PUBLIC_KEY=<public.pem> "
    "(scripts/build-windows.sh release takes it from HXD_UPDATE_PUBLIC_KEY_FILE), or with "
    "-DHXD_ALLOW_UNSIGNED_UPDATES=ON for a build that installs updates no one signed")
endif()

find_program(HXD_OPENSSL openssl)
set(hxd_key_file "${HXD_UPDATE_PUBLIC_KEY}")
if(HXD_TEST_UPDATE_KEY AND NOT hxd_key_file)
  set(hxd_test_key_dir ${CMAKE_BINARY_DIR}/test-update-key)
  if(NOT EXISTS ${hxd_test_key_dir}/public.pem)
    execute_process(COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../scripts/make-update-key.sh ${hxd_test_key_dir}
                    RESULT_VARIABLE made OUTPUT_QUIET)
    if(NOT made EQUAL 0)
      message(FATAL_ERROR "could not make the test update key in ${hxd_test_key_dir}")
    endif()
  endif()
  set(hxd_key_file ${hxd_test_key_dir}/public.pem)
  # Where tests find the half that signs.
  set(HXD_TEST_UPDATE_PRIVATE_KEY ${hxd_test_key_dir}/private.pem)
endif()

set(hxd_publisher_key_pem "")
if(hxd_key_file)
  if(NOT EXISTS "${hxd_key_file}")
    message(FATAL_ERROR "HXD_UPDATE_PUBLIC_KEY: no such file: ${hxd_key_file}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${hxd_key_file}")
  file(READ "${hxd_key_file}" hxd_publisher_key_pem)
  # A key the program cannot use would make it refuse every update it is offered.
  if(NOT hxd_publisher_key_pem MATCHES "-----BEGIN PUBLIC KEY-----")
    message(FATAL_ERROR "HXD_UPDATE_PUBLIC_KEY: ${hxd_key_file} is not a PEM public key")
  endif()
  if(HXD_OPENSSL)
    execute_process(COMMAND ${HXD_OPENSSL} pkey -pubin -in "${hxd_key_file}" -noout -text
                    OUTPUT_VARIABLE key_text ERROR_QUIET RESULT_VARIABLE read)
    if(NOT read EQUAL 0 OR NOT key_text MATCHES "NIST CURVE: P-256")
      message(FATAL_ERROR "HXD_UPDATE_PUBLIC_KEY: ${hxd_key_file} is not a P-256 public key")
    endif()
  endif()
  message(STATUS "Updates must be signed with the key in ${hxd_key_file}")
endif()

set(HXD_PUBLISHER_KEY_SOURCE ${CMAKE_BINARY_DIR}/generated/update/publisher_key.cpp)
configure_file(${CMAKE_CURRENT_LIST_DIR}/publisher_key.cpp.in ${HXD_PUBLISHER_KEY_SOURCE} @ONLY)
