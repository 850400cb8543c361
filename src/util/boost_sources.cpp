// Boost.Asio and Boost.Beast compiled once, here, in their separate-compilation mode
// (every file that includes them is built with BOOST_ASIO_SEPARATE_COMPILATION and
// BOOST_BEAST_SEPARATE_COMPILATION): otherwise each of those files compiles their
// non-template code again, which was most of the build's time.
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>

// Boost.JSON and Boost.URL from their headers, for builds that have no prebuilt Boost
// libraries for their target (the Windows cross build).
#ifdef HXD_BOOST_FROM_HEADERS
#include <boost/json/src.hpp>
#include <boost/url/src.hpp>
#endif
