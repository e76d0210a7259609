// Boost.URL has no packaged library here; its sources are compiled into the app once, in this
// translation unit, for the hook server's percent-decoding.
#include <boost/url/src.hpp>
