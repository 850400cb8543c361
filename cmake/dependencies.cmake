# Libraries of the client. Linux links Debian's packages; the Windows build compiles
# Boost.JSON and Boost.URL from their headers (see src/util/boost_sources.cpp).
add_library(hxd_deps INTERFACE)
find_package(Threads REQUIRED)
target_link_libraries(hxd_deps INTERFACE Threads::Threads)
target_compile_definitions(hxd_deps INTERFACE BOOST_ASIO_NO_DEPRECATED BOOST_BEAST_USE_STD_STRING_VIEW)

if(WIN32)
  find_path(HXD_BOOST_INCLUDE boost/beast.hpp REQUIRED)
  target_include_directories(hxd_deps SYSTEM INTERFACE ${HXD_BOOST_INCLUDE})
  target_compile_definitions(hxd_deps INTERFACE HXD_BOOST_FROM_HEADERS _WIN32_WINNT=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)
  target_link_libraries(hxd_deps INTERFACE ws2_32 mswsock winhttp bcrypt user32 shell32 kernel32)
  target_link_options(hxd_deps INTERFACE -static -static-libgcc -static-libstdc++)
else()
  find_package(Boost 1.81 REQUIRED CONFIG COMPONENTS json url)
  find_package(CURL REQUIRED)
  find_package(OpenSSL REQUIRED)
  target_link_libraries(hxd_deps INTERFACE Boost::headers Boost::json Boost::url CURL::libcurl OpenSSL::Crypto)
endif()
