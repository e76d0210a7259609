// Boost.URL has no packaged library here; the parts that the hook server's percent-decoding
// uses are compiled into the app once, in this translation unit. Only those: the whole library
// (boost/url/src.hpp) brings in <iostream>, whose stream set-up would run at every start of the
// command-line forwarders.
#ifndef BOOST_URL_SOURCE
#define BOOST_URL_SOURCE
#endif

#include <boost/url/decode_view.hpp>
#include <boost/url/error.hpp>
#include <boost/url/grammar/error.hpp>
#include <boost/url/grammar/hexdig_chars.hpp>
#include <boost/url/pct_string_view.hpp>

#include <boost/url/detail/impl/decode.ipp>
#include <boost/url/detail/impl/except.ipp>
#include <boost/url/grammar/impl/error.ipp>
#include <boost/url/grammar/impl/string_view_base.ipp>
#include <boost/url/impl/decode_view.ipp>
#include <boost/url/impl/error.ipp>
#include <boost/url/impl/pct_string_view.ipp>
