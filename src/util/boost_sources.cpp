// Boost.JSON and Boost.URL compiled into the program from their headers, for builds
// that have no prebuilt Boost libraries for their target (the Windows cross build).
#ifdef HXD_BOOST_FROM_HEADERS
#include <boost/json/src.hpp>
#include <boost/url/src.hpp>
#endif
