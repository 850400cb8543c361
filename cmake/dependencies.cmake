# Libraries of the client. Linux links Debian's packages, Boost statically; the Windows
# build compiles Boost.JSON and Boost.URL from their headers. Boost.Asio and Boost.Beast
# are compiled once, into hxd_boost (src/util/boost_sources.cpp), for every program that
# uses them: hxd_boost_headers selects that mode wherever they are included.
add_library(hxd_deps INTERFACE)
find_package(Threads REQUIRED)
add_library(hxd_boost_headers INTERFACE)
target_compile_definitions(hxd_boost_headers INTERFACE BOOST_ASIO_NO_DEPRECATED BOOST_ASIO_SEPARATE_COMPILATION
                                                       BOOST_BEAST_SEPARATE_COMPILATION)
target_link_libraries(hxd_boost_headers INTERFACE Threads::Threads)

if(WIN32)
  # The host's Boost headers serve the cross-compiler too, but only they: a directory in
  # the build tree holds nothing but a link named boost, so no other host header (glibc's,
  # libcurl's) can be picked up by mistake.
  find_path(HXD_BOOST_INCLUDE boost/beast.hpp PATHS /usr/include REQUIRED NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
  set(hxd_boost_only ${CMAKE_BINARY_DIR}/boost-headers)
  file(MAKE_DIRECTORY ${hxd_boost_only})
  file(CREATE_LINK ${HXD_BOOST_INCLUDE}/boost ${hxd_boost_only}/boost SYMBOLIC)
  target_include_directories(hxd_boost_headers SYSTEM INTERFACE ${hxd_boost_only})
  # BOOST_SYSTEM_USE_UTF8: Boost's error texts in UTF-8, as all text inside the client is,
  # rather than in the local code page (GBK on a Chinese Windows).
  target_compile_definitions(hxd_boost_headers INTERFACE HXD_BOOST_FROM_HEADERS _WIN32_WINNT=0x0601 WIN32_LEAN_AND_MEAN
                                                         NOMINMAX UNICODE _UNICODE BOOST_SYSTEM_USE_UTF8)
  target_link_libraries(hxd_deps INTERFACE ws2_32 mswsock winhttp bcrypt crypt32 user32 shell32 advapi32 kernel32)
  target_link_options(hxd_deps INTERFACE -static -static-libgcc -static-libstdc++)
  # Beast and Asio instantiate more sections than the default COFF object allows.
  target_compile_options(hxd_boost_headers INTERFACE -Wa,-mbig-obj)
else()
  # Boost's shared libraries come only with its -dev packages, of one Debian release:
  # linked in, they leave the executable needing only libraries every desktop has.
  set(Boost_USE_STATIC_LIBS ON)
  find_package(Boost 1.81 REQUIRED CONFIG COMPONENTS json url)
  find_package(CURL REQUIRED)
  find_package(OpenSSL REQUIRED)
  target_link_libraries(hxd_boost_headers INTERFACE Boost::headers Boost::json Boost::url)
  target_link_libraries(hxd_deps INTERFACE CURL::libcurl OpenSSL::Crypto)
endif()

# hxd_boost brings the headers' settings along to whatever links it.
add_library(hxd_boost STATIC ${CMAKE_CURRENT_SOURCE_DIR}/src/util/boost_sources.cpp)
target_link_libraries(hxd_boost PUBLIC hxd_boost_headers PRIVATE hxd_options)
target_link_libraries(hxd_deps INTERFACE hxd_boost)
